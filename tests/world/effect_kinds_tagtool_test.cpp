// The tag tool's effect kinds ('lpgr', 'phys', 'part', 'wind'): what the
// game's decoders read from the bytes a source builds, the sources refused,
// and decoding that builds the same bytes again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "../foundation/core_test_support.h"
#include "../shapes/tagtool_plugin_test_support.h"
#include "local_physics.h"
#include "local_projectile_groups.h"
#include "weather.h"
#include "wind.h"

namespace {

using effect_kinds_tagtool_test = tagtool_kinds_test;

} // namespace

// Each source sets a few fields and leaves the rest out. The game's own decoder then reads the
// built bytes, so the checks cover both values that were set and defaults that were filled in.
TEST_F(effect_kinds_tagtool_test, sources_become_the_records_the_game_reads)
{
	std::string data = build_one(R"({"group": "lpgr", "subgroup": "test", "name": "smoke", "collection_reference_tag": "efct",
		"physics_tag": "rise", "sequence_indexes": [3], "flags": ["projectiles_affected_by_wind", "uses_owner_color_table_index"],
		"target_number_lower_bound": 12, "radius_delta": 128, "transfer_mode": "fade_out_over_time",
		"visibility_type": "owner_team_only", "height_offset": -20})",
		"lpgr");
	// An assertion that stops the test, because the decoder below must not be given a record of
	// the wrong size; a refused source, for one, yields an empty string.
	ASSERT_EQ(data.size(), size_t(LOCAL_PROJECTILE_GROUP_DEFINITION_SIZE));
	local_projectile_group_definition group;
	decode_local_projectile_group_definition(bytes_of(data), &group);
	// Equality, not a bit test, so the two named flags must be set and no others.
	EXPECT_EQ(group.flags, _group_projectiles_affected_by_wind_flag | _group_uses_owner_color_table_index_flag);
	EXPECT_EQ(group.collection_reference_tag, make_tag("efct"));
	EXPECT_EQ(group.physics_tag, make_tag("rise"));
	// The source lists one index, which replaces only the first element; the elements after it
	// keep their defaults.
	EXPECT_EQ(group.sequence_indexes[0], 3);
	EXPECT_EQ(group.sequence_indexes[1], NONE); // the default's
	// Not named in the source, so this value comes from the default.
	EXPECT_EQ(group.scale_lower_bound, 256);
	EXPECT_EQ(group.target_number_lower_bound, 12);
	EXPECT_EQ(group.radius_delta, 128);
	EXPECT_EQ(group.transfer_mode, _transfer_mode_fade_out_over_time);
	EXPECT_EQ(group.visibility_type, _visible_to_owner_team_only);
	EXPECT_EQ(group.height_offset, -20);

	// The parameters stand beside "type" in the source, and the type decides which set of the
	// record's fields they fill, here the cylindrical one.
	data = build_one(R"({"group": "phys", "subgroup": "test", "name": "orbit", "type": "cylindrical",
		"initial_angular_velocity_min": 512, "initial_z_deviation": 40, "attraction_constant": 2048, "z_acceleration": -300})",
		"phys");
	local_physics_definition physics;
	decode_local_physics_definition(bytes_of(data), &physics);
	EXPECT_EQ(physics.type, _cylindrical);
	EXPECT_EQ(physics.cylindrical.initial_angular_velocity_min, 512);
	EXPECT_EQ(physics.cylindrical.initial_z_deviation, 40);
	EXPECT_EQ(physics.cylindrical.attraction_constant, 2048);
	EXPECT_EQ(physics.cylindrical.z_acceleration, -300);

	data = build_one(R"({"group": "part", "subgroup": "test", "name": "snow", "collection_reference_tag": "efct",
		"flags": ["states_last_indefinitely"], "velocity_lower_bound": [0, 0, -65536],
		"state": [{"value_lower_bound": 1000}, {"value_lower_bound": 60000, "transition_lower_bound": 90}], "box_width": 8})",
		"part");
	particle_system_definition system;
	decode_particle_system_definition(bytes_of(data), &system);
	EXPECT_EQ(system.flags, _particle_system_states_last_indefinitely_flag);
	// The third number of the list becomes k, and its sign must survive.
	EXPECT_EQ(system.velocity_lower_bound.k, -65536);
	EXPECT_EQ(system.velocity_delta.k, 8 * 65536); // the default's
	EXPECT_EQ(system.state[0].value_lower_bound, 1000);
	// The first state names only its value, so its duration is filled in from the default:
	// defaults apply inside each state as well as to the whole record.
	EXPECT_EQ(system.state[0].duration_lower_bound, 150);
	// 60000 is above 32767, so it would come back negative if the value were handled as a signed
	// 16-bit number.
	EXPECT_EQ(system.state[1].value_lower_bound, 60000);
	EXPECT_EQ(system.state[1].transition_lower_bound, 90);
	EXPECT_EQ(system.box_width, 8);
	EXPECT_EQ(system.number_of_particles, 1000);

	data = build_one(R"({"group": "wind", "subgroup": "test", "name": "gale", "maximum_adjustment_per_tick": 1000,
		"velocity_delta": [65536, 0, 0]})",
		"wind");
	wind_definition wind;
	decode_wind_definition(bytes_of(data), &wind);
	EXPECT_EQ(wind.maximum_adjustment_per_tick, 1000);
	// 65536 does not fit in 16 bits, so a component cut to that width would read 0.
	EXPECT_EQ(wind.velocity_delta.i, 65536);
	EXPECT_EQ(wind.velocity_lower_bound.i, -655360); // the default's
	EXPECT_EQ(wind.time_between_adjustments_lower_bound, 60);
}

// Widths 6 and 0 are separate cases because 0 passes the usual test of n & (n - 1) being zero, and
// so needs a check of its own. The "drag" row shows that fields depend on the type: linear physics
// refuses it, while the explosive_gas source in the next test uses it.
TEST_F(effect_kinds_tagtool_test, sources_the_game_would_refuse_are_refused)
{
	struct
	{
		const char *source;
		// Part of the expected error text, searched for anywhere in the output, so the wording
		// around it can change.
		const char *message;
	} refused[] = {
		{R"({"group": "part", "subgroup": "test", "name": "p", "box_width": 6})", "\"box_width\" 6 is not a power of two above 0"},
		{R"({"group": "part", "subgroup": "test", "name": "p", "box_width": 0})", "not a power of two above 0"},
		{R"({"group": "phys", "subgroup": "test", "name": "p"})", "needs \"type\""},
		{R"({"group": "phys", "subgroup": "test", "name": "p", "type": "spiral"})", "\"type\" is one of"},
		{R"({"group": "phys", "subgroup": "test", "name": "p", "type": "linear", "drag": 3})", "has no field \"drag\""},
		{R"({"group": "lpgr", "subgroup": "test", "name": "p", "flags": ["glows"]})", "glows"},
		{R"({"group": "lpgr", "subgroup": "test", "name": "p", "transfer_mode": "sparkle"})", "sparkle"},
		{R"({"group": "wind", "subgroup": "test", "name": "p", "velocity_delta": [1, 2, 3, 4]})", "velocity_delta"},
	};
	for (const auto &r : refused)
	{
		std::string errors;
		// A refused source yields no bytes at all. The message check that follows makes sure the
		// row failed for its own reason and not for some other mistake in the source.
		EXPECT_EQ(build_one(r.source, "part", &errors), "") << r.source;
		EXPECT_NE(errors.find(r.message), std::string::npos) << r.source << "\n" << errors;
	}
}

// Builds a file, turns it back into a source, builds that source and compares the two files. A
// field the decoder lost or altered would show up as a difference in the bytes.
TEST_F(effect_kinds_tagtool_test, decoded_sources_build_the_same_bytes)
{
	// Holds all four groups and the five physics types that the first test does not use. Negative
	// numbers, explicit zeros, partly filled states and a non-zero "unused" entry give the decoder
	// varied values to write back.
	write_file("all.json", R"({"type": "plugin", "tags": [
		{"group": "lpgr", "subgroup": "lpgr", "name": "l", "collection_reference_tag": "efct", "flags": ["casts_reflections"],
		 "expiration_time_lower_bound": 40, "ending_vscale1": -3, "unused": [0, 7]},
		{"group": "phys", "subgroup": "phy0", "name": "p", "type": "linear", "flags": ["respect_group_yaw"],
		 "initial_linear_velocity_min": [1, -2, 3], "random_acceleration": [256, 256, 0]},
		{"group": "phys", "subgroup": "phy1", "name": "p", "type": "explosive_gas", "starting_velocity_min": 30, "drag": 200,
		 "linear_acceleration": [0, 0, -1]},
		{"group": "phys", "subgroup": "phy2", "name": "p", "type": "converging", "flags": ["diverge"], "phi_delta": 16384},
		{"group": "phys", "subgroup": "phy3", "name": "p", "type": "spherical_spring", "attraction_constant": 4096},
		{"group": "phys", "subgroup": "phy4", "name": "p", "type": "point_attractor", "minimum_height_above_mesh": 64,
		 "flags": ["maintain_minimum_height_above_mesh"]},
		{"group": "part", "subgroup": "part", "name": "r", "collection_reference_tag": "efct", "splash_local_projectile_group_tag": "lpgr",
		 "state": [{"duration_delta": 30}]},
		{"group": "wind", "subgroup": "wind", "name": "w", "flags": 0, "time_between_adjustments_delta": 0}]})");
	std::string errors;
	// Each command reads what an earlier one wrote, so a failure ends the test here instead of
	// causing misleading errors further down.
	ASSERT_EQ(run("build all.json all", &errors), 0) << errors;
	ASSERT_EQ(run("source all again.json", &errors), 0) << errors;
	const std::string decoded = read_file("again.json");
	// Equal bytes alone would not be enough, since a record copied out as raw hex would also
	// rebuild exactly. This requires every record to be decoded into named fields.
	EXPECT_EQ(decoded.find("\"hex\""), std::string::npos) << "nothing is left raw\n" << decoded;
	EXPECT_NE(decoded.find("\"explosive_gas\""), std::string::npos) << decoded;
	// The second build gets its own directory, so it can use the same file name and leave the
	// first output in place for the comparison.
	std::filesystem::create_directories("rebuilt");
	ASSERT_EQ(run("build again.json rebuilt/all", &errors), 0) << errors;
	// Compares the whole files, so anything stored around the records has to match too, not only
	// the records.
	EXPECT_EQ(read_file("rebuilt/all"), read_file("all"));
}
