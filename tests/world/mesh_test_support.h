// For the world tests that need a landscape: generated maps installed as a
// map load installs them (mesh_builder.h), with the world's tables built,
// in a folder of their own with a log (logged_test).
#pragma once

#include <gtest/gtest.h>

#include "../foundation/core_test_support.h"

#include "errors.h"
#include "game_version_access.h"
#include "mesh.h"
#include "mesh_builder.h"
#include "world_math.h"

class generated_mesh_test : public logged_test
{
protected:
	void SetUp() override
	{
		logged_test::SetUp();
		if (HasFatalFailure()) return;
		static bool world_ready = false;
		if (!world_ready)
		{
			initialize_world();
			ASSERT_TRUE(build_precalculated_normal_table());
			world_ready = true;
		}
		set_current_game_play_version(1800);
	}

	void TearDown() override
	{
		dispose_mesh_from_old_map();
		set_current_game_play_version(1800);
		logged_test::TearDown();
	}

	// A flat grass map; `shape` may change the contents before it is finished.
	template <typename shape_proc>
	void install(int16_t submesh_width, int16_t submesh_height, shape_proc shape)
	{
		mesh_header header;
		mesh_data_contents contents;
		new_mesh_contents(submesh_width, submesh_height, &header, &contents);
		shape(header, contents);
		ASSERT_TRUE(finish_mesh(&header, &contents));
	}

	void install_flat(int16_t submesh_width, int16_t submesh_height)
	{
		install(submesh_width, submesh_height, [](mesh_header &, mesh_data_contents &) {});
	}

	static mesh_cell &cell_of(mesh_data_contents &contents, int32_t width, int32_t x, int32_t y)
	{
		return contents.cells[size_t(x + y * width)];
	}
};
