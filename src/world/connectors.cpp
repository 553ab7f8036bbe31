// connectors: the 'conn' kind, saved connectors and the cells under links.
//
// A link runs from object i to object i + 1 (the chain is open: the last
// object's link flag is always clear). Each tick the objects are visited
// from the last to the first: a living one refreshes its stored location; a
// gone one drops the links on either side (their cells, between the stored
// locations, become passable) and leaves the chain, the objects after it
// moving down one place.
//
// Cells between two points (set_cells_between_points): the cell of p0 is
// written first; along a shared row or column every cell up to p1's; else
// the line is walked one cell at a time along its major axis, and where
// the minor coordinate changes one extra cell is written so that the cells
// written are edge-connected. Cells off the mesh are skipped.
#include "connectors.h"

#include <cstdlib>
#include <cstring>

#include "data_arrays.h"
#include "definitions.h"
#include "errors.h"
#include "mesh.h"
#include "models.h"
#include "objects.h"
#include "world_digest.h"

#include "lockstep.h"

namespace {

// The data pointer starts null, which is how initialize_connectors knows that the array has not
// been set up yet.
datum_globals connector_array = {"connectors", MAXIMUM_CONNECTORS_PER_MAP, sizeof(connector_data), 0, 0, 0, 0, 0, nullptr, nullptr};

definition_globals *connector_definitions(void)
{
	return get_definition_kind(_definition_kind_connector);
}

// The object's position when it still exists (by index and identifier).
bool connector_object_position(int16_t object_index, int16_t object_identifier, world_point2d *position)
{
	if (object_index == NONE) return false;
	// Looking up by identifier as well as index keeps a new object in a reused slot from being
	// taken for the old post.
	const auto *object = static_cast<const object_data *>(get_datum_by_identifier(get_object_data_array(), object_index, object_identifier));
	// On failure *position is not written. update_connectors relies on this: it passes the stored
	// location itself and still needs the last known value once the object is gone.
	if (!object) return false;
	*position = {object->location.position.x, object->location.position.y};
	return true;
}

void write_cell(int32_t x, int32_t y, bool impassable)
{
	// Callers may pass cells outside the mesh; they are dropped here, so the line walks need no
	// bounds checks of their own.
	if (!mesh_has_cell(x, y)) return;
	mesh_cell *cell = get_mesh_cell(x, y);
	const uint16_t terrain = impassable ? CONNECTOR_IMPASSABLE_TERRAIN_BYTE : CONNECTOR_PASSABLE_TERRAIN_BYTE;
	// Just the terrain byte is replaced; the other flag bits of the cell are kept.
	cell->flags = uint16_t((cell->flags & ~MESH_CELL_TERRAIN_BYTE_MASK) | terrain);
	// Units are told when a cell opens up, not when it is blocked.
	if (!impassable) tell_units_cell_terrain_changed(x, y);
}

} // namespace

// ---------------------------------------------------------------- life cycle

void initialize_connectors(void)
{
	// The array is set up while its data pointer is null, so calling this again does not set it up
	// twice.
	if (!connector_array.data) initialize_data(&connector_array);

	initialize_connector_definitions();
}

void initialize_connectors_for_new_map(void)
{
	initialize_data_for_new_map(&connector_array);
	initialize_definitions_for_new_map(connector_definitions());
}

void dispose_connectors_from_old_map(void)
{
	dispose_data_from_old_map(&connector_array);
	dispose_definitions_from_old_map(connector_definitions());
}

// ---------------------------------------------------------------- connectors

connector_data *get_connector_data(int16_t connector_index)
{
	// A count of NONE is treated as an array not open for a map. Null also comes back for an
	// unused slot, so loops over the array must test the result.
	if (connector_array.count == NONE || connector_index < 0 || connector_index >= MAXIMUM_CONNECTORS_PER_MAP) return nullptr;
	return static_cast<connector_data *>(try_and_get_datum(&connector_array, connector_index));
}

int16_t new_connector(const new_connector_data *request)
{
	// The upper bound protects the fixed objects array of 31 entries.
	if (request->type == NONE || request->connector_count <= 0 || request->connector_count > MAXIMUM_NUMBER_OF_CONNECTOR_OBJECTS)
		return NONE;
	bool any_object = false;
	// Some entries may be NONE and leave a gap in the chain; a request in which all are NONE is
	// refused.
	for (int32_t i = 0; i < request->connector_count; ++i) any_object |= request->object_id[i].index != NONE;
	if (!any_object) return NONE;
	const connector_definition *definition = get_connector_definition(request->type);
	if (!definition) return NONE;
	// The slot is taken after the other checks have passed, so no failure path has to give it
	// back.
	const int16_t connector_index = new_datum(&connector_array);
	if (connector_index == NONE) return NONE;

	connector_data *connector = get_connector_data(connector_index);
	connector->type = request->type;
	connector->color_table_index = definition->color_table_index;
	connector->connector_count = request->connector_count;
	for (int32_t i = 0; i < request->connector_count; ++i)
	{
		connector_object &object = connector->objects[i];
		const id_pair &id = request->object_id[i];
		if (id.index == NONE)
		{
			object.object_index = NONE;
			object.object_identifier = NONE;
			object.flags &= ~_connector_object_linked_to_next_object_flag;
			// A gap breaks the link on both sides. With objects A, NONE, C, D, A is first marked
			// as linked, then unmarked when the gap is reached, and C to D is the one link left.
			if (i > 0) connector->objects[i - 1].flags &= ~_connector_object_linked_to_next_object_flag;
			continue;
		}
		object.object_index = id.index;
		object.object_identifier = id.identifier;
		object.flags |= _connector_object_linked_to_next_object_flag;
		// Stores the first location. update_connectors clears cells between stored locations, not
		// live ones, once an object is gone.
		connector_object_position(id.index, id.identifier, &object.location);
	}
	// The loop marked the last object as linked too. Left set, the flag would make
	// kill_cells_for_connector wrap round to object 0 and block cells between the two ends.
	connector->objects[request->connector_count - 1].flags &= ~_connector_object_linked_to_next_object_flag;
	// Must follow the flag setup, since the flags decide which links get blocked.
	kill_cells_for_connector(connector_index, true);
	return connector_index;
}

void delete_connector(int16_t connector_index)
{
	if (!get_connector_data(connector_index)) return;
	// The cells are released while the record still exists; after delete_datum there would be no
	// chain to read.
	kill_cells_for_connector(connector_index, false);
	delete_datum(&connector_array, connector_index);
}

void kill_cells_for_connector(int16_t connector_index, bool impassable)
{
	const connector_data *connector = get_connector_data(connector_index);
	if (!connector) return;
	const int32_t count = connector->connector_count;
	for (int32_t i = 0; i < count; ++i)
	{
		const connector_object &object = connector->objects[i];
		if (!(object.flags & _connector_object_linked_to_next_object_flag)) continue;
		const connector_object &next = connector->objects[(i + 1) % count];
		world_point2d p0, p1;
		// Live positions are used here, and a link with either object gone is skipped. Clearing
		// the cells of such a link is left to update_connectors.
		if (connector_object_position(object.object_index, object.object_identifier, &p0) &&
			connector_object_position(next.object_index, next.object_identifier, &p1))
			set_cells_between_points(&p0, &p1, impassable);
	}
}

void set_cells_between_points(const world_point2d *p0, const world_point2d *p1, bool impassable)
{
	// The shift rounds down, so a coordinate of -1 lands in cell -1, which write_cell skips, and
	// not in cell 0.
	const int32_t x0 = p0->x >> WORLD_FRACTIONAL_BITS, y0 = p0->y >> WORLD_FRACTIONAL_BITS;
	const int32_t x1 = p1->x >> WORLD_FRACTIONAL_BITS, y1 = p1->y >> WORLD_FRACTIONAL_BITS;
	write_cell(x0, y0, impassable);
	if (y0 == y1)
	{
		const int32_t step = x1 > x0 ? 1 : -1;
		// The step comes before the write because the first cell is already done: from x0 = 2 to
		// x1 = 5 this writes 3, 4 and 5. When both points share a cell the loop does not run.
		for (int32_t x = x0; x != x1;) write_cell(x += step, y0, impassable);
		return;
	}
	if (x0 == x1)
	{
		const int32_t step = y1 > y0 ? 1 : -1;
		for (int32_t y = y0; y != y1;) write_cell(x0, y += step, impassable);
		return;
	}

	const int32_t dx = wrap_sub(p1->x, p0->x), dy = wrap_sub(p1->y, p0->y);
	// The walk follows the longer axis, and a tie goes to the y walk. The cells differ on both
	// axes here, so the divisor in either branch is not zero.
	if (std::abs(dy) < std::abs(dx))
	{
		// The slope is a fraction with 8 fractional bits: dx = 1000 and dy = 250 give 64, a
		// quarter.
		const int32_t slope = int32_t(int16_t(dy)) * SHORT_FIXED_ONE / dx;
		// The line's y at x = 0. With p0 at (400, 300) and slope 64 it is 300 - 100 = 200.
		const int32_t intercept = p0->y - ((p0->x * slope) >> 8);
		const int32_t step = x1 > x0 ? 1 : -1;
		int32_t x = x0, row = y0;
		while (x != x1)
		{
			const int32_t nx = x + step;
			// The row is sampled at the low-x edge of column nx, whichever way the walk goes. That
			// is why the extra cell below depends on the direction.
			const int32_t new_row = (intercept + ((WORLD_ONE * nx * slope) >> 8)) >> WORLD_FRACTIONAL_BITS;
			if (new_row != row)
			{
				// Going up in x, the sampled edge is where the line leaves column x, so the row
				// change happened in x: from (2, 1) to row 2 this writes (2, 2), then (3, 2).
				// Going down, the change happens inside nx: from (3, 2) to row 1 it writes (2, 2),
				// then (2, 1). Without the extra cell the two would touch at a corner only.
				if (step > 0) write_cell(x, new_row, impassable);
				else write_cell(nx, row, impassable);
			}
			write_cell(nx, new_row, impassable);
			x = nx;
			row = new_row;
		}
	}
	else
	{
		// The same walk with the axes swapped: slope is x per y, and intercept is the line's x at
		// y = 0.
		const int32_t slope = int32_t(int16_t(dx)) * SHORT_FIXED_ONE / dy;
		const int32_t intercept = p0->x - ((p0->y * slope) >> 8);
		const int32_t step = y1 > y0 ? 1 : -1;
		int32_t y = y0, column = x0;
		while (y != y1)
		{
			const int32_t ny = y + step;
			const int32_t new_column = (intercept + ((WORLD_ONE * ny * slope) >> 8)) >> WORLD_FRACTIONAL_BITS;
			if (new_column != column)
			{
				// Mirrors the extra cell of the x walk: the column change belongs to row y when
				// going up and to row ny when going down.
				if (step > 0) write_cell(new_column, y, impassable);
				else write_cell(column, ny, impassable);
			}
			write_cell(new_column, ny, impassable);
			y = ny;
			column = new_column;
		}
	}
}

void update_connectors(void)
{
	if (connector_array.count == NONE) return;
	for (int16_t index = 0; index < connector_array.count; ++index)
	{
		connector_data *connector = get_connector_data(index);
		// Unused slots inside the count give null and are passed over.
		if (!connector) continue;
		// Going backwards keeps the index valid: a removal at i moves objects that have already
		// been visited, and i - 1 stays in place.
		for (int32_t i = connector->connector_count - 1; i >= 0; --i)
		{
			connector_object &object = connector->objects[i];
			if (connector_object_position(object.object_index, object.object_identifier, &object.location)) continue;

			const int32_t count = connector->connector_count;
			// For i = 0 this wraps to the last object, whose link flag is clear, so nothing is
			// released for it.
			connector_object &previous = connector->objects[i > 0 ? i - 1 : count - 1];
			if (previous.flags & _connector_object_linked_to_next_object_flag)
			{
				previous.flags &= ~_connector_object_linked_to_next_object_flag;
				// Stored locations are needed because the object can no longer be looked up. The
				// previous object has not been visited yet in this pass, so its location dates
				// from an earlier one.
				set_cells_between_points(&previous.location, &object.location, false);
			}
			if (object.flags & _connector_object_linked_to_next_object_flag)
			{
				object.flags &= ~_connector_object_linked_to_next_object_flag;
				const connector_object &next = connector->objects[i + 1 < count ? i + 1 : 0];
				set_cells_between_points(&object.location, &next.location, false);
			}
			// Flags move with their objects, so links further along survive. With four objects and
			// i = 1, objects 2 and 3 move to 1 and 2 and stay linked, while object 0 has lost its
			// link and is not joined to the new neighbour.
			for (int32_t j = i; j + 1 < count; ++j) connector->objects[j] = connector->objects[j + 1];
			// Clears the vacated slot, so no second copy of the last object stays in the record.
			connector->objects[count - 1] = connector_object{};
			connector->connector_count = int16_t(count - 1);
		}
	}
}

// ---------------------------------------------------------------- the world digest

inline constexpr digest_member connector_object_digest_members[] = {VAEL_DIGEST_VALUE(connector_object, flags),
	VAEL_DIGEST_VALUE(connector_object, object_index), VAEL_DIGEST_VALUE(connector_object, object_identifier),
	VAEL_DIGEST_RECORD(connector_object, location, world_point2d_digest_description)};
// Has to precede the connector's member list, which refers to this description for its objects.
VAEL_DIGEST_DESCRIPTION(connector_object, connector_object);
inline constexpr digest_member connector_digest_members[] = {VAEL_DIGEST_VALUE(connector_data, identifier),
	VAEL_DIGEST_VALUE(connector_data, type), VAEL_DIGEST_VALUE(connector_data, color_table_index),
	VAEL_DIGEST_VALUE(connector_data, connector_count),
	VAEL_DIGEST_RECORD(connector_data, objects, connector_object_digest_description), VAEL_DIGEST_UNUSED(connector_data, reserved)};
// A member added to connector_data needs an entry in the list above to take part in the digest;
// reserved is listed as unused.
VAEL_DIGEST_DESCRIPTION(connector, connector_data);

void add_connectors_to_world_digest(world_digest *digest)
{
	world_digest_add_datum_array(digest, &connector_array, &connector_digest_description);
}
