// Connectors on a generated mesh with posts as objects: the cells under
// links, what a gone post clears, empty slots, the requests refused and the
// mesh's saved connectors.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "connectors.h"
#include "definitions.h"
#include "mesh_test_support.h"
#include "models.h"
#include "objects.h"

namespace {

using cell = std::pair<int32_t, int32_t>;

// Collects every cell the models hook reports, in order and with repeats. It outlives each test,
// so SetUp empties it as its last step.
std::vector<cell> told;

void record_told(int32_t x, int32_t y)
{
	told.push_back({x, y});
}

// Reduces a cell's flags to their terrain byte, so tests can compare terrain without knowing what
// the other flag bits hold.
uint16_t terrain(int32_t x, int32_t y)
{
	return uint16_t(get_mesh_cell(x, y)->flags & MESH_CELL_TERRAIN_BYTE_MASK);
}

// Scans the whole map, whose bounds match the install_flat(2, 2) calls; a test on a larger mesh
// would need wider loops. Comparing the returned set for equality catches stray cells as well as
// missing ones.
std::set<cell> cells_with_terrain(uint16_t byte)
{
	std::set<cell> cells;
	for (int32_t y = 0; y < 2 * SUBMESH_WIDTH; ++y)
		for (int32_t x = 0; x < 2 * SUBMESH_WIDTH; ++x)
			if (terrain(x, y) == byte) cells.insert({x, y});
	return cells;
}

class connectors_test : public generated_mesh_test
{
protected:
	// Set by SetUp once the definition is added; the tests use it as the type of each request that
	// should not fail for its type.
	int16_t fence_type = NONE;

	void SetUp() override
	{
		generated_mesh_test::SetUp();
		// Static, so definitions, objects and connectors are initialised once per process, while
		// the steps after this block run again for each test and give it a fresh map.
		static bool ready = false;
		if (!ready)
		{
			preinitialize_definitions();
			initialize_objects();
			initialize_connectors();
			ready = true;
		}
		register_object_hooks(nullptr);
		const models_unit_hooks hooks = {record_told};
		register_models_unit_hooks(&hooks);
		install_flat(2, 2);
		initialize_objects_for_new_map();
		initialize_connectors_for_new_map();
		// Starts from the default definition and changes only the colour index, so a connector
		// reading 3 must have taken it from this definition.
		connector_definition fence = *get_default_connector_definition();
		fence.color_table_index = 3;
		fence_type = new_definition(get_connector_definitions(), make_tag("fenc"), &fence);
		told.clear();
	}

	void TearDown() override
	{
		// Undoes SetUp in reverse: connectors go before the objects they refer to, and the mesh
		// fixture is torn down last.
		dispose_connectors_from_old_map();
		dispose_objects_from_old_map();
		register_models_unit_hooks(nullptr);
		generated_mesh_test::TearDown();
	}

	static int16_t post(int32_t x, int32_t y)
	{
		new_object_data data{};
		data.type = NONE;
		data.owner = _object_is_scenery;
		data.scale = 256;
		data.location.position = {x, y, 0};
		data.collection_index = NONE;
		return new_object(&data);
	}

	// Links posts in the order given. A NONE entry becomes an empty slot instead of being skipped,
	// so tests control exactly which slots are neighbours. Other entries carry the object's index
	// together with its identifier.
	int16_t fence(const std::vector<int16_t> &posts)
	{
		new_connector_data request{};
		request.type = fence_type;
		request.connector_count = int16_t(posts.size());
		for (size_t i = 0; i < posts.size(); ++i)
		{
			// The NONE check comes first, so get_object_data is asked only about real indexes.
			const object_data *object = posts[i] == NONE ? nullptr : get_object_data(posts[i]);
			request.object_id[i] = object ? id_pair{posts[i], object->identifier} : id_pair{NONE, NONE};
		}
		return new_connector(&request);
	}

	// The middle of a cell, half a cell past its lower edge, so a small offset either way still
	// falls in the same cell.
	static world_distance at(int32_t cell) { return cell * WORLD_ONE + WORLD_ONE_HALF; }
};

} // namespace

// The row gives five cells and the column three more; the corner (9, 5) belongs to both links but
// appears once, making eight.
TEST_F(connectors_test, links_block_the_cells_between_their_posts)
{
	// A row (5, 5) .. (9, 5), then a column up to (9, 8).
	const int16_t a = post(at(5), at(5)), b = post(at(9), at(5)), c = post(at(9), at(8));
	const int16_t index = fence({a, b, c});
	ASSERT_NE(index, NONE);
	const connector_data *connector = get_connector_data(index);
	EXPECT_EQ(connector->connector_count, 3);
	EXPECT_EQ(connector->color_table_index, 3);
	EXPECT_TRUE(connector->objects[0].flags & _connector_object_linked_to_next_object_flag);
	EXPECT_TRUE(connector->objects[1].flags & _connector_object_linked_to_next_object_flag);
	EXPECT_FALSE(connector->objects[2].flags & _connector_object_linked_to_next_object_flag) << "the chain is open";
	EXPECT_EQ(connector->objects[1].location.x, at(9));

	const std::set<cell> expected = {{5, 5}, {6, 5}, {7, 5}, {8, 5}, {9, 5}, {9, 6}, {9, 7}, {9, 8}};
	EXPECT_EQ(cells_with_terrain(CONNECTOR_IMPASSABLE_TERRAIN_BYTE), expected);
	EXPECT_TRUE(told.empty()) << "only cells made passable are reported";
	// The other bits of a cell's flags stay.
	EXPECT_EQ(get_mesh_cell(7, 5)->flags & ~MESH_CELL_TERRAIN_BYTE_MASK, get_mesh_cell(7, 6)->flags & ~MESH_CELL_TERRAIN_BYTE_MASK);
}

// Calls set_cells_between_points directly, without posts. Each step may change x or y but not
// both, so a diagonal of three cells each way takes 3 + 3 + 1 = 7 cells. The west row reverses the
// east row and expects the same set, with the row change at x = 4 in both directions.
TEST_F(connectors_test, walks_write_edge_connected_cells)
{
	struct walk
	{
		const char *what;
		world_point2d p0, p1;
		std::set<cell> cells;
	} walks[] = {
		{"two posts in one cell", {at(3) - 100, at(3)}, {at(3) + 100, at(3) + 50}, {{3, 3}}},
		{"a diagonal east and north", {at(2), at(2)}, {at(5), at(5)}, {{2, 2}, {3, 2}, {3, 3}, {4, 3}, {4, 4}, {5, 4}, {5, 5}}},
		{"x-major east, one row change", {at(2), at(2)}, {at(6), at(3)}, {{2, 2}, {3, 2}, {4, 2}, {4, 3}, {5, 3}, {6, 3}}},
		{"x-major west", {at(6), at(3)}, {at(2), at(2)}, {{6, 3}, {5, 3}, {4, 3}, {4, 2}, {3, 2}, {2, 2}}},
		{"y-major south", {at(3), at(6)}, {at(2), at(2)}, {{3, 6}, {3, 5}, {3, 4}, {2, 4}, {2, 3}, {2, 2}}},
	};
	for (const walk &w : walks)
	{
		SCOPED_TRACE(w.what);
		// Each walk needs a clean mesh, since cells written by the previous row would otherwise
		// show up in this row's scan.
		dispose_mesh_from_old_map();
		install_flat(2, 2);
		set_cells_between_points(&w.p0, &w.p1, true);
		const std::set<cell> written = cells_with_terrain(CONNECTOR_IMPASSABLE_TERRAIN_BYTE);
		EXPECT_EQ(written, w.cells);
		// Every written cell but the first shares an edge with another.
		for (const cell &c : written)
		{
			// A walk inside one cell has no second cell to touch, so the neighbour check does not
			// apply.
			if (written.size() == 1) break;
			const bool neighbour = written.count({c.first + 1, c.second}) || written.count({c.first - 1, c.second}) ||
				written.count({c.first, c.second + 1}) || written.count({c.first, c.second - 1});
			EXPECT_TRUE(neighbour) << c.first << "," << c.second;
		}
	}
}

// Posts at x = 5, 8 and 11 give two links covering the seven cells 5 to 11, with cell 8 shared by
// both.
TEST_F(connectors_test, a_destroyed_middle_post_clears_both_links)
{
	const int16_t a = post(at(5), at(5)), b = post(at(8), at(5)), c = post(at(11), at(5));
	const int16_t index = fence({a, b, c});
	ASSERT_NE(index, NONE);
	update_connectors();
	EXPECT_EQ(get_connector_data(index)->connector_count, 3) << "nothing gone, nothing changes";

	// Connectors are expected to react in update_connectors, so the checks follow that call and
	// not the deletion itself.
	delete_object(b);
	update_connectors();
	const connector_data *connector = get_connector_data(index);
	EXPECT_EQ(connector->connector_count, 2);
	EXPECT_EQ(connector->objects[0].object_index, a);
	EXPECT_EQ(connector->objects[1].object_index, c);
	EXPECT_FALSE(connector->objects[0].flags & _connector_object_linked_to_next_object_flag) << "the outer posts are not linked";
	EXPECT_TRUE(cells_with_terrain(CONNECTOR_IMPASSABLE_TERRAIN_BYTE).empty());
	// The empty set above only shows that no cell is impassable; this also requires the exact
	// passable byte in every cell of the old links.
	for (int32_t x = 5; x <= 11; ++x) EXPECT_EQ(terrain(x, 5), CONNECTOR_PASSABLE_TERRAIN_BYTE) << x;
	// A set, because the shared cell (8, 5) may be reported once for each link; the count of 7 is
	// of distinct cells.
	const std::set<cell> reported(told.begin(), told.end());
	EXPECT_EQ(reported.size(), 7u);
	EXPECT_TRUE(reported.count({8, 5}));

	// Gone entirely: the connector stays, empty.
	delete_object(a);
	delete_object(c);
	update_connectors();
	EXPECT_EQ(get_connector_data(index)->connector_count, 0);
}

// The posts sit in slots 2, 3 and 5. Slots 2 and 3 are neighbours and get a link, but slot 4 is
// empty, so nothing joins b to c.
TEST_F(connectors_test, empty_slots_carry_no_links_and_are_dropped)
{
	const int16_t a = post(at(5), at(5)), b = post(at(9), at(5)), c = post(at(9), at(9));
	const int16_t index = fence({NONE, NONE, a, b, NONE, c});
	ASSERT_NE(index, NONE);
	const connector_data *connector = get_connector_data(index);
	EXPECT_FALSE(connector->objects[0].flags & _connector_object_linked_to_next_object_flag);
	EXPECT_TRUE(connector->objects[2].flags & _connector_object_linked_to_next_object_flag);
	EXPECT_FALSE(connector->objects[3].flags & _connector_object_linked_to_next_object_flag) << "no link across an empty slot";
	// Only a - b stands.
	const std::set<cell> expected = {{5, 5}, {6, 5}, {7, 5}, {8, 5}, {9, 5}};
	EXPECT_EQ(cells_with_terrain(CONNECTOR_IMPASSABLE_TERRAIN_BYTE), expected);

	// Moves the posts down to slots 0, 1 and 2. That makes b and c neighbours, yet no link may
	// appear between them, which the unchanged cell set confirms.
	update_connectors();
	// Uses the pointer fetched before the update, so the record must stay at the same address
	// while its slots are compacted.
	EXPECT_EQ(connector->connector_count, 3);
	EXPECT_EQ(connector->objects[0].object_index, a);
	EXPECT_EQ(connector->objects[2].object_index, c);
	EXPECT_EQ(cells_with_terrain(CONNECTOR_IMPASSABLE_TERRAIN_BYTE), expected) << "dropping empty slots clears nothing";
}

// Each request breaks one rule and keeps the rest valid, so a refusal can be tied to that rule.
TEST_F(connectors_test, requests_without_objects_or_type_are_refused)
{
	const int16_t a = post(at(5), at(5));
	new_connector_data request{};
	request.type = fence_type;
	request.connector_count = 0;
	EXPECT_EQ(new_connector(&request), NONE);
	EXPECT_EQ(fence({NONE, NONE}), NONE);
	request.type = NONE;
	request.connector_count = 1;
	// Slot 0 holds a live post, leaving the missing type as the only reason to refuse.
	request.object_id[0] = {a, get_object_data(a)->identifier};
	EXPECT_EQ(new_connector(&request), NONE);
	request.type = fence_type;
	request.connector_count = MAXIMUM_NUMBER_OF_CONNECTOR_OBJECTS + 1;
	EXPECT_EQ(new_connector(&request), NONE);
	// Every place must still be free here, so the refused requests may not have used any up. It
	// also shows that a single post is enough for a connector, and that many connectors may share
	// one post.
	for (int32_t n = 0; n < MAXIMUM_CONNECTORS_PER_MAP; ++n) EXPECT_NE(fence({a}), NONE);
	EXPECT_EQ(fence({a}), NONE) << "a full array";
}

TEST_F(connectors_test, saved_records_round_trip)
{
	saved_connector_data saved{};
	// A different value in each slot, so an identifier read from the wrong position would be
	// noticed.
	for (int16_t i = 0; i < MAXIMUM_NUMBER_OF_CONNECTOR_OBJECTS; ++i) saved.identifiers[i] = int16_t(1000 + i);
	saved.count = 5;
	uint8_t stored[SAVED_CONNECTOR_SIZE];
	encode_saved_connector(&saved, stored);
	// 1000 is 0x03e8, so finding 03 before e8 shows that the high byte is stored first.
	EXPECT_EQ(stored[0], 0x03);
	EXPECT_EQ(stored[1], 0xe8);
	EXPECT_EQ(stored[63], 5);
	saved_connector_data back;
	decode_saved_connector(stored, &back);
	EXPECT_EQ(back.identifiers[30], 1030);
	EXPECT_EQ(back.count, 5);
}
