// Models and connectors placed by a generated map's markers: models take
// their markers' identifiers, an overlapping one is not made, and the saved
// connectors are built from the scenery markers' objects, a missing marker
// leaving its slot empty and a count above 31 refused.
#include <gtest/gtest.h>

#include "connectors.h"
#include "definitions.h"
#include "markers.h"
#include "models_test_support.h"
#include "objects.h"

namespace {

// Adds markers, objects and connectors to the models fixture. A test calls start to build the mesh
// and place its markers, then reads back what they made; scenery is stood in for by plain objects.
class model_markers_test : public models_test
{
protected:
	void SetUp() override
	{
		models_test::SetUp();
		// A fatal failure in the base only returns from the base's own function. Without this
		// check the set-up would carry on over a half-made state.
		if (HasFatalFailure()) return;
		initialize_markers();
		initialize_objects();
		initialize_connectors();
	}

	void TearDown() override
	{
		// Runs in the reverse order of the set-up: connectors refer to objects, so they go first,
		// and the base's state goes last.
		dispose_connectors_from_old_map();
		dispose_objects_from_old_map();
		models_test::TearDown();
	}

	// With the identifier left at 0 the marker asks for none of its own, and the game numbers what
	// it creates.
	static marker_data marker_at(int16_t type, int16_t palette_index, world_point3d position, int16_t identifier = 0)
	{
		marker_data marker{};
		marker.type = type;
		marker.palette_index = palette_index;
		marker.identifier = identifier;
		marker.location.position = position;
		marker.location.yaw = upright_yaw;
		marker.location.pitch = upright_pitch;
		// NONE in both fields says that nothing has been created from this marker yet. A marker
		// whose model is refused still holds it afterwards.
		marker.data_index = NONE;
		marker.data_identifier = NONE;
		return marker;
	}

	// The tower's tags and a 32 x 32 mesh with these markers and saved connectors.
	void start(const std::vector<marker_data> &markers, const std::vector<saved_connector_data> &connectors)
	{
		// The tags must be open before the definitions below are asked for them.
		open_tags(tower_tags());
		initialize_shapes_for_new_map();
		initialize_models_for_new_map();
		initialize_model_animations_for_new_map();
		initialize_objects_for_new_map();
		initialize_connectors_for_new_map();
		// A copy of the default is added under a tag of its own, and its index goes into the mesh
		// header as the connector type of this map.
		connector_definition fence = *get_default_connector_definition();
		const int16_t fence_type = new_definition(get_connector_definitions(), make_tag("fenc"), &fence);

		mesh_header header;
		mesh_data_contents contents;
		new_mesh_contents(1, 1, &header, &contents);
		header.connector_type = fence_type;
		marker_palette_entry tower{};
		tower.type = _marker_model;
		tower.tag = tower_tag;
		tower.team_index = 0;
		tower.tag_index = NONE;
		marker_palette_entry post{};
		post.type = _marker_scenery;
		post.tag = make_tag("post");
		post.team_index = NONE;
		post.tag_index = NONE;
		// A marker's palette index counts within its own type, so both the tower and the post are
		// entry 0, although the post comes second here.
		contents.palette = {tower, post};
		contents.markers = markers;
		for (const saved_connector_data &saved : connectors)
		{
			uint8_t stored[SAVED_CONNECTOR_SIZE];
			// The mesh holds connectors in their stored form, so each is encoded and appended.
			// Their order in the list is the number that the log gives them.
			encode_saved_connector(&saved, stored);
			contents.connectors.insert(contents.connectors.end(), stored, stored + SAVED_CONNECTOR_SIZE);
		}
		ASSERT_TRUE(finish_mesh(&header, &contents));
		// The mesh must be finished first, as the markers are read from it. Saved connectors are
		// not built here: their objects have to be placed before that.
		initialize_markers_for_new_map();
		add_markers_to_new_map();
	}

	// A post object standing in for scenery, recorded in its marker as the
	// scenery's create procedure records it.
	static void place_post(marker_data *marker)
	{
		new_object_data data{};
		// No definition and no collection stand behind the object; the connectors need only its
		// place and identity.
		data.type = NONE;
		data.owner = _object_is_scenery;
		data.scale = 256;
		data.location.position = marker->location.position;
		data.collection_index = NONE;
		marker->data_index = new_object(&data);
		// The identifier is given out when the object is made, so it is read back from the object.
		// Index and identifier are recorded together.
		marker->data_identifier = get_object_data(marker->data_index)->identifier;
	}
};

} // namespace

TEST_F(model_markers_test, models_take_their_markers_identifiers_and_an_overlap_is_not_made)
{
	// The tower is 1536 wide, or three cells of 512. Upright, the first covers x from 2048 to
	// 3584, and the third marker, one cell further on, would cover 2560 to 4096, so the two
	// collide. The second stands well away from both.
	start({marker_at(_marker_model, 0, {5 * 512, 5 * 512, 0}), marker_at(_marker_model, 0, {20 * 512, 20 * 512, 0}, 1500),
			  marker_at(_marker_model, 0, {6 * 512, 5 * 512, 0})},
		{});
	int32_t count = 0;
	marker_data *markers = get_mesh_markers(&count);
	ASSERT_EQ(count, 3);
	ASSERT_NE(markers[0].data_index, NONE) << log_text();
	const model_data *first = get_model_data(markers[0].data_index);
	EXPECT_EQ(first->identifier, 1000) << "numbered from 1000";
	EXPECT_EQ(markers[0].data_identifier, 1000);
	EXPECT_EQ(get_model_data(markers[1].data_index)->identifier, 1500) << "a marker's own identifier";
	EXPECT_EQ(markers[2].data_index, NONE) << "overlaps the first";
	// Counts the models made, not the markers: three were placed and one was refused.
	EXPECT_EQ(get_marker_palette_entry(_marker_model, 0)->count, 2);
	EXPECT_EQ(get_marker_palette_entry(_marker_model, 0)->team_index, NONE) << "team 0 becomes none";
	EXPECT_EQ(model_identifier_to_model_index(1500), markers[1].data_index);
	// The first tower's low corner is 5 x 512 less its center of 512, or 2048, which falls in cell
	// 4.
	EXPECT_EQ(cell_terrain_byte(4, 4), 0xee);
}

TEST_F(model_markers_test, saved_connectors_are_built_from_the_scenery_markers)
{
	saved_connector_data fence{};
	fence.count = 3;
	fence.identifiers[0] = 2000, fence.identifiers[1] = 2001, fence.identifiers[2] = 2002;
	saved_connector_data missing_middle = fence;
	// No marker has the identifier 2999, so the middle post cannot be found while both ends can.
	missing_middle.identifiers[1] = 2999;
	saved_connector_data too_long = fence;
	too_long.count = 32;
	// The added 256 puts each post in the middle of its cell: (10, 20), (14, 20) and (14, 24). The
	// fence has one leg along x and one along y.
	start({marker_at(_marker_scenery, 0, {10 * 512 + 256, 20 * 512 + 256, 0}, 2000),
			  marker_at(_marker_scenery, 0, {14 * 512 + 256, 20 * 512 + 256, 0}, 2001),
			  marker_at(_marker_scenery, 0, {14 * 512 + 256, 24 * 512 + 256, 0}, 2002)},
		{fence, too_long, missing_middle});
	int32_t count = 0;
	marker_data *markers = get_mesh_markers(&count);
	// Must come before the connectors are created, since they find their objects through what is
	// recorded in the markers.
	for (int32_t i = 0; i < count; ++i) place_post(&markers[i]);

	const size_t log_mark = log_text().size();
	create_connectors_for_new_map();
	// The number is the record's place in the saved list, counted from 0, so #1 is the one with 32
	// objects.
	EXPECT_NE(log_text().find("saved connector #1 has #32 objects (at most #31).", log_mark), std::string::npos) << log_text();

	const connector_data *whole = get_connector_data(0);
	ASSERT_NE(whole, nullptr);
	EXPECT_EQ(whole->connector_count, 3);
	// This cell lies halfway between the first two posts and the next one halfway between the last
	// two, so both legs block the ground between their posts.
	EXPECT_EQ(cell_terrain_byte(12, 20), CONNECTOR_IMPASSABLE_TERRAIN_BYTE);
	EXPECT_EQ(cell_terrain_byte(14, 22), CONNECTOR_IMPASSABLE_TERRAIN_BYTE);

	// The second record built: its missing marker's slot holds NONE and goes
	// at the first update; its ends do not link across it.
	const connector_data *gappy = get_connector_data(1);
	ASSERT_NE(gappy, nullptr);
	EXPECT_EQ(gappy->objects[1].object_index, NONE);
	EXPECT_FALSE(gappy->objects[0].flags & _connector_object_linked_to_next_object_flag);
	update_connectors();
	EXPECT_EQ(gappy->connector_count, 2);
	EXPECT_EQ(get_connector_data(2), nullptr) << "the refused record made nothing";
}
