// The tag tool's model kinds ('geom', 'mode', 'anim', 'conn'): what the
// game's decoders read from the bytes a source builds, the sources refused,
// and decoding that builds the same bytes again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "../foundation/core_test_support.h"
#include "../shapes/tagtool_plugin_test_support.h"
#include "connectors.h"
#include "geometry.h"
#include "model_animations.h"
#include "models.h"

namespace {

using model_kinds_tagtool_test = tagtool_kinds_test;

} // namespace

TEST_F(model_kinds_tagtool_test, boxes_become_a_closed_geometry_the_game_reads)
{
	// The second box touches the first at x = 1024 and has its own material and flag, so the
	// checks below can tell which box a surface came from.
	const std::string data = build_one(R"({"group": "geom", "subgroup": "test", "name": "g", "collection_reference": "ston",
		"flags": ["mesh_aligned"], "center": [512, 512, 0], "materials": [{"name": "stone"}, {"name": "wood", "sequence": 2}],
		"boxes": [{"min": [0, 0, 0], "max": [1024, 1024, 2048]},
		          {"min": [1024, 0, 0], "max": [1536, 512, 256], "material": 1, "flags": ["does_not_stop_projectiles"]}]})",
		"geom");
	geometry_definition definition;
	geometry_data geometry;
	// The game's own decoder reads the built bytes, so the tool and the game are held to one
	// layout.
	ASSERT_TRUE(decode_geometry_tag(bytes_of(data), int32_t(data.size()), &definition, &geometry));
	EXPECT_EQ(definition.flags, _geometry_definition_is_mesh_aligned_flag);
	EXPECT_EQ(definition.collection_reference_tag, make_tag("ston"));
	EXPECT_EQ(definition.center.x, 512);
	// The source gives neither a height nor bounds. The tool works them out from the boxes: the
	// tallest reaches z = 2048 and the furthest x = 1536.
	EXPECT_EQ(definition.height, 2048);
	EXPECT_EQ(definition.bounds.maximum_corner.x, 1536);
	ASSERT_EQ(geometry.surfaces.size(), 24u);
	EXPECT_EQ(geometry.materials[1].sequence_index, 2);
	// Each box becomes 12 triangles in source order, so surface 12 is the first of the second box.
	// It must carry the flag and material that were given once for the whole box.
	EXPECT_EQ(geometry.surfaces[12].flags, _geometry_surface_does_not_stop_projectiles_flag);
	EXPECT_EQ(geometry.surfaces[12].material_index, 1);

	// Every box is closed: each of its edges is shared by exactly two of its triangles.
	for (size_t box = 0; box < 2; ++box)
	{
		// Counts the uses of each pair of box corners, smaller index first. The 12 triangles have
		// 36 sides; in a closed box these are 18 edges used twice: the 12 box edges and one
		// diagonal on each of the 6 faces.
		int edge_uses[8][8] = {};
		// Box n owns surfaces 12n to 12n + 11 and vertices 8n to 8n + 7. For the second box these
		// are surfaces 12 to 23 and vertices 8 to 15, which the subtraction below brings back to 0
		// to 7.
		for (size_t s = 12 * box; s < 12 * box + 12; ++s)
		{
			for (int i = 0; i < 3; ++i)
			{
				const int a = geometry.surfaces[s].corners[i].vertex_index - int(8 * box);
				// The remainder joins the last corner to the first, so the triangle's third side
				// is counted too.
				const int b = geometry.surfaces[s].corners[(i + 1) % 3].vertex_index - int(8 * box);
				// Must come before the count, as a corner borrowed from the other box would index
				// outside the table.
				ASSERT_TRUE(a >= 0 && a < 8 && b >= 0 && b < 8);
				// Two triangles may walk their shared side in opposite directions; ordering the
				// pair puts both uses in one entry.
				++edge_uses[std::min(a, b)][std::max(a, b)];
			}
		}
		// Zero is accepted for pairs that no triangle joins and for the half of the table that the
		// ordering leaves unused.
		for (const auto &row : edge_uses)
			for (int uses : row) EXPECT_TRUE(uses == 0 || uses == 2);
	}
}

TEST_F(model_kinds_tagtool_test, models_animations_and_connectors_from_their_members)
{
	const std::string model = build_one(R"({"group": "mode", "subgroup": "test", "name": "m", "geometry": "gtwr",
		"vertex_flags": [["deforms_mesh"], 0, ["is_media", "wobbles_when_media"]], "permutations": [{}, {"collection_reference_permutation": 1}],
		"cells": [{"x": 1, "y": 2, "flags": ["replaces_mesh"]}]})", "mode");
	model_definition definition;
	model_definition_data data;
	ASSERT_TRUE(decode_model_tag(bytes_of(model), int32_t(model.size()), &definition, &data));
	EXPECT_EQ(definition.geometry_tag, make_tag("gtwr"));
	// Flags may be given as a list of names or as a plain number. The two names of the third
	// vertex are combined into one mask, 6.
	EXPECT_EQ(data.vertex_flags, std::vector<uint32_t>({1, 0, 6}));
	EXPECT_EQ(data.permutations[1].collection_reference_permutation, 1);
	ASSERT_EQ(data.cells.size(), 1u);
	EXPECT_EQ(data.cells[0].y, 2);
	EXPECT_EQ(data.cells[0].flags, _model_mesh_cell_replaces_mesh_flag);

	// The shadow bytes must number frames x height x bytes_per_row, here 2 x 2 x 2 = 8. The space
	// between the two groups of hex digits is skipped.
	const std::string animation = build_one(R"({"group": "anim", "subgroup": "test", "name": "a", "flags": ["cycles"],
		"ticks_per_frame": 4, "frames": [{"model": "gat0"}, {"model": "gat1", "permutation": 1}], "forward_sound": "ding",
		"shadow_map": {"width": 2, "height": 2, "bytes_per_row": 2, "origin_offset": [-512, 256]}, "shadow_maps": "01020304 05060708"})",
		"anim");
	model_animation_definition anim;
	std::vector<uint8_t> shadows;
	ASSERT_TRUE(decode_model_animation_tag(bytes_of(animation), int32_t(animation.size()), &anim, &shadows));
	EXPECT_EQ(anim.flags, _animation_cycles_flag);
	// The source gives no count; it comes from the length of the frame list.
	EXPECT_EQ(anim.number_of_frames, 2);
	EXPECT_EQ(anim.frames[1].model_tag, make_tag("gat1"));
	EXPECT_EQ(anim.frames[1].permutation_index, 1);
	// Frame slots past the count are filled with NONE_TAG, as is a sound the source leaves out.
	EXPECT_EQ(anim.frames[2].model_tag, NONE_TAG);
	EXPECT_EQ(anim.forward_sound_tag, make_tag("ding"));
	EXPECT_EQ(anim.backward_sound_tag, NONE_TAG);
	EXPECT_EQ(anim.origin_offset_x, -512);
	EXPECT_EQ(shadows, std::vector<uint8_t>({1, 2, 3, 4, 5, 6, 7, 8}));

	// Only one sequence is given, so the other values checked below are the defaults the tool
	// fills in.
	const std::string connector = build_one(R"({"group": "conn", "subgroup": "test", "name": "c", "collection_reference": "ston",
		"normal_sequence": 1})", "conn");
	connector_definition fence;
	ASSERT_TRUE(decode_connector_definition(bytes_of(connector), int32_t(connector.size()), &fence));
	EXPECT_EQ(fence.normal_sequence_index, 1);
	EXPECT_EQ(fence.damaged_sequence_index, NONE);
	EXPECT_EQ(fence.origin_object_height_fraction, 256);
	EXPECT_EQ(fence.distance_between_interpolants, 512);
}

TEST_F(model_kinds_tagtool_test, sources_the_game_would_refuse_are_refused)
{
	// A null source marks a case whose text is too long to write out and is put together in the
	// loop. The short shadow maps hold 3 bytes where 1 frame x 2 rows x 2 bytes needs 4.
	struct refusal
	{
		const char *what;
		const char *source;
		const char *message;
	} refusals[] = {
		{"a box of a missing material", R"({"group": "geom", "subgroup": "test", "name": "g", "collection_reference": "ston",
			"materials": [{"name": "stone"}], "boxes": [{"min": [0, 0, 0], "max": [1, 1, 1], "material": 1}]})",
			"a box names a material that does not exist"},
		{"an empty box", R"({"group": "geom", "subgroup": "test", "name": "g", "collection_reference": "ston",
			"materials": [{"name": "stone"}], "boxes": [{"min": [0, 0, 0], "max": [0, 1, 1]}]})", "minimum below its maximum"},
		{"a surface of a missing vertex", R"({"group": "geom", "subgroup": "test", "name": "g", "collection_reference": "ston",
			"materials": [{"name": "stone"}], "vertices": [[0, 0, 0]], "surfaces": [{"corners": [[0, 0, 0, 0], [0, 0, 0, 0], [0, 0, 1, 0]]}]})",
			"does not load"},
		{"43 boxes", nullptr, "at most 512 surfaces"},
		{"32 frames", nullptr, "at most 31 frames"},
		{"short shadow maps", R"({"group": "anim", "subgroup": "test", "name": "a", "frames": [{"model": "gat0"}],
			"shadow_map": {"width": 2, "height": 2, "bytes_per_row": 2}, "shadow_maps": "010203"})", "frames x height x bytes_per_row"},
		{"129 cells", nullptr, "at most 128 cells"},
	};
	for (const refusal &r : refusals)
	{
		SCOPED_TRACE(r.what);
		// A std::string must not be made from a null pointer, so the generated cases start out
		// empty.
		std::string source = r.source ? r.source : "";
		// The text is compared, not the pointers. The name must match the table's exactly, or the
		// source stays empty and fails with some other message.
		if (std::string(r.what) == "43 boxes")
		{
			source = R"({"group": "geom", "subgroup": "test", "name": "g", "collection_reference": "ston", "materials": [{"name": "s"}], "boxes": [)";
			// A box gives 12 surfaces: 42 boxes make 504 and still fit, while 43 make 516 and pass
			// the limit of 512. The comma goes before each box but the first, so that the text
			// stays valid JSON and the limit is what refuses it.
			for (int i = 0; i < 43; ++i) source += std::string(i ? "," : "") + R"({"min": [0, 0, 0], "max": [1, 1, 1]})";
			source += "]}";
		}
		else if (std::string(r.what) == "32 frames")
		{
			source = R"({"group": "anim", "subgroup": "test", "name": "a", "frames": [)";
			// One frame more than the 31 an animation may have.
			for (int i = 0; i < 32; ++i) source += std::string(i ? "," : "") + R"({"model": "gat0"})";
			source += "]}";
		}
		else if (std::string(r.what) == "129 cells")
		{
			source = R"({"group": "mode", "subgroup": "test", "name": "m", "geometry": "geom", "cells": [)";
			// The cells are all the same one, since only their number matters to this case.
			for (int i = 0; i < 129; ++i) source += std::string(i ? "," : "") + R"({"x": 0, "y": 0})";
			source += "]}";
		}
		std::string errors;
		// An empty result means that no tag was built. The group asked for can stay "geom" for the
		// animation and model sources too, because none is expected to come out.
		EXPECT_EQ(build_one(source, "geom", &errors), "");
		EXPECT_NE(errors.find(r.message), std::string::npos) << errors;
	}
}

TEST_F(model_kinds_tagtool_test, decoded_sources_build_the_same_bytes)
{
	// The four tags refer to one another: the model names the geometry's subgroup and the
	// animation the model's. The round trip therefore carries references as well as plain values.
	write_file("all.json", R"({"type": "plugin", "tags": [
		{"group": "geom", "subgroup": "geom", "name": "g", "collection_reference": "ston", "materials": [{"name": "stone"}],
		 "boxes": [{"min": [0, 0, 0], "max": [512, 512, 512]}]},
		{"group": "mode", "subgroup": "mode", "name": "m", "geometry": "geom", "cells": [{"x": 0, "y": 0, "flags": ["impassable_flying"]}]},
		{"group": "anim", "subgroup": "anim", "name": "a", "frames": [{"model": "mode"}], "shadow_map": {"width": 1, "height": 1, "bytes_per_row": 1},
		 "shadow_maps": "ff"},
		{"group": "conn", "subgroup": "conn", "name": "c", "collection_reference": "ston"}]})");
	std::string errors;
	ASSERT_EQ(run("build all.json all", &errors), 0) << errors;
	ASSERT_EQ(run("source all again.json", &errors), 0) << errors;
	const std::string decoded = read_file("again.json");
	// The first build starts from a box and the second from surfaces and vertices, so equal bytes
	// also show that the two ways of describing a geometry agree.
	EXPECT_NE(decoded.find("\"surfaces\""), std::string::npos) << "the geometry decodes to its surfaces";
	EXPECT_EQ(decoded.find("\"hex\""), std::string::npos) << "nothing is left raw";
	// A directory of its own lets the second output keep the same file name without overwriting
	// the first, which is still needed for the comparison.
	std::filesystem::create_directories("rebuilt");
	ASSERT_EQ(run("build again.json rebuilt/all", &errors), 0) << errors;
	EXPECT_EQ(read_file("rebuilt/all"), read_file("all"));
}
