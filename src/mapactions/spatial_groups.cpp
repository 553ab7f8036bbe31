// spatial_groups: building the clusters and supergroups.
#include "spatial_groups.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "errors.h"
#include "mesh.h"
#include "monsters.h"
#include "new_game.h"
#include "objects.h"
#include "players.h"
#include "unit_definitions.h"

#include "lockstep.h"

namespace {

// A group may start only while at least this much space is left: 24576 bytes less a 48-byte header
// and 400 two-byte indexes gives 23728. The test in build_spatial_groups happens once, before the
// seed is stored.
constexpr int32_t GROUP_ROOM = MAXIMUM_SPATIAL_GROUPS_BUFFER_SIZE - int32_t(sizeof(spatial_group)) - 2 * MAXIMUM_MONSTERS_PER_SPATIAL_GROUP;
static_assert(GROUP_ROOM == 23728);

// One static instance holds the state of the current pass. The scratch arrays have fixed sizes, so
// a build allocates nothing.
struct spatial_group_global_data
{
	// Null until initialize_spatial_groups has run; record_at then answers null for every offset,
	// so the lists read as empty.
	uint8_t *buffer;
	// Bytes filled from the start of the buffer, which is also the offset of the next record.
	// record_at refuses a record that ends beyond it.
	int32_t used;
	int32_t first_spatial_group; // offsets, NONE none
	int32_t first_spatial_supergroup;
	// Which unit slots are in a group this pass (bit per slot).
	uint32_t grouped[(MAXIMUM_MONSTERS_PER_MAP + 31) / 32];
	// Each grouped unit's position, by slot, while the supergroups are
	// built (nothing moves meanwhile).
	world_point2d member_points[MAXIMUM_MONSTERS_PER_MAP];
	// The cells a group's growth has walked, by cell index: a cell holding
	// the group's number was walked for it (numbers start again, every mark
	// cleared, when they wrap).
	uint16_t walked_cells[MAXIMUM_MESH_WIDTH * MAXIMUM_MESH_HEIGHT];
	// Never 0 while a group grows, because 0 is what a cleared cell holds.
	uint16_t group_number;
};

spatial_group_global_data spatial_group_globals = {nullptr, 0, NONE, NONE, {}, {}, {}, 0};

// A new number makes all older marks stale at once, so the cell array needs no clearing for each
// group or each build. After 65535 the counter wraps to 0; the marks are then wiped and counting
// restarts at 1, since an old mark equal to a reused number would make growth skip a cell it had
// not walked.
void number_next_group(void)
{
	spatial_group_global_data &globals = spatial_group_globals;
	if (++globals.group_number == 0)
	{
		memset(globals.walked_cells, 0, sizeof(globals.walked_cells));
		globals.group_number = 1;
	}
}

bool is_grouped(int16_t monster_index)
{
	// Slot 70, for example, is bit 6 of word 2 (70 >> 5 is 2, 70 & 31 is 6).
	return (spatial_group_globals.grouped[monster_index >> 5] >> (monster_index & 31)) & 1;
}

void mark_grouped(int16_t monster_index)
{
	spatial_group_globals.grouped[monster_index >> 5] |= uint32_t(1) << (monster_index & 31);
}

// Turns a link into a pointer. NONE is negative and so gives null, which is what ends every list
// walk. The whole record must lie below `used`, so a record can be reached this way only after
// `used` has been raised past it.
template <typename record>
record *record_at(int32_t offset)
{
	const spatial_group_global_data &globals = spatial_group_globals;
	if (!globals.buffer || offset < 0 || offset + int32_t(sizeof(record)) > globals.used) return nullptr;
	return reinterpret_cast<record *>(globals.buffer + offset);
}

int16_t *members_of(spatial_group *group)
{
	return reinterpret_cast<int16_t *>(reinterpret_cast<uint8_t *>(group) + sizeof(spatial_group));
}

// The coordinates are widened before subtracting, so the difference cannot overflow, and offsets
// above 46340, whose squares pass 32 bits, keep their exact square.
int64_t squared_distance(const world_point2d &a, const world_point2d &b)
{
	const int64_t dx = int64_t(b.x) - a.x, dy = int64_t(b.y) - a.y;
	return dx * dx + dy * dy;
}

int64_t distance64(const world_point2d &a, const world_point2d &b)
{
	return isqrt64(uint64_t(squared_distance(a, b)));
}

// Whether the seed may start a group or a unit join one.
bool groupable(const monster_data *monster)
{
	// grow_from repeats these two tests inline, because it already has the object in hand; a
	// change to the rule must be made in both places.
	if (!monster || (monster->extra_flags & _monster_cannot_be_autotargeted_extra_flag)) return false;
	const object_data *object = get_object_data(monster->object_index);
	return object && !(object->flags & _object_is_invisible_flag);
}

world_point2d position_of(const monster_data *monster)
{
	// A unit without an object reads as standing at the origin.
	const object_data *object = get_object_data(monster->object_index);
	return object ? world_point2d{object->location.position.x, object->location.position.y} : world_point2d{0, 0};
}

// The group's derived fields from its members.
void compute_group(spatial_group *group)
{
	// Needs at least one member, since the sums are divided by the count; the seed, stored before
	// growth begins, guarantees it. Every member must also still have its monster and object,
	// which holds because nothing is removed between joining and this call.
	const int16_t *members = members_of(group);
	int64_t sum_x = 0, sum_y = 0, sum_i = 0, sum_j = 0;
	int32_t sum_cosine = 0, sum_sine = 0;
	world_distance minimum_x = INT32_MAX, minimum_y = INT32_MAX, maximum_x = INT32_MIN, maximum_y = INT32_MIN;
	for (int16_t n = 0; n < group->monster_count; ++n)
	{
		const monster_data *monster = try_get_monster_data(members[n]);
		const object_data *object = get_object_data(monster->object_index);
		const world_point2d p = {object->location.position.x, object->location.position.y};
		sum_x += p.x, sum_y += p.y;
		sum_i += object->location.velocity.i, sum_j += object->location.velocity.j;
		minimum_x = std::min(minimum_x, p.x), maximum_x = std::max(maximum_x, p.x);
		minimum_y = std::min(minimum_y, p.y), maximum_y = std::max(maximum_y, p.y);
		const int32_t trig = angle_to_trig_index(object->location.yaw);
		// Headings are averaged as vectors, not as angles: two units facing just either side of
		// angle zero then average to about zero, where a plain mean of the angles would point the
		// opposite way.
		sum_cosine += cosine_table[trig];
		sum_sine += sine_table[trig];
	}
	const int32_t count = group->monster_count;
	// Integer division drops the fraction: x positions 100 and 101 give a centre of 100.
	group->center = {world_distance(sum_x / count), world_distance(sum_y / count)};
	const world_distance cx = group->center.x, cy = group->center.y;
	// The radius is the largest offset along one axis, not a true distance. Members at x 0, 0 and
	// 300 on one row have their centre at 100, so the offsets are 200 and 100 and the radius is
	// 200.
	group->radius = int16_t(std::max({maximum_x - cx, cx - minimum_x, maximum_y - cy, cy - minimum_y}));
	group->facing = arctangent(sum_cosine, sum_sine);
	const monster_definition *definition = get_monster_definition(group->monster_type);
	// Unit power times the head count, kept in 16 bits. Without a definition both power and range
	// are 0, and build_supergroups must then cope with a total power of 0.
	group->power = int16_t(wrap_mul(definition ? definition->combined_power : 0, count));
	group->range = definition ? definition->longest_range : int16_t(0);
	group->velocity = {int16_t(sum_i / count), int16_t(sum_j / count)};
	group->attacker_power = 0;
	group->power_ratio = 0;
	// NONE has to be stored explicitly, because the 0 left by clearing the record would be a valid
	// offset.
	group->first_attacker = NONE;
}

// The 3 x 3 cells around a member, clamped so that the block lies inside the mesh.
// A cell already walked for this group is passed over: nothing moves while
// the groups are built and a unit only ever joins, so every unit a second
// walk could meet there has joined (or never could).
void grow_from(spatial_group *group, const monster_data *member, const monster_data *seed)
{
	spatial_group_global_data &globals = spatial_group_globals;
	const world_point2d p = position_of(member);
	const int32_t width = get_mesh_width(), height = get_mesh_height_in_cells();
	// The block is shifted inward at an edge, not cut off. In a mesh 10 cells wide, a unit in
	// column 9 asks for column 8, is clamped to 7, and so searches columns 7 to 9.
	const int32_t first_x = std::clamp((p.x >> WORLD_FRACTIONAL_BITS) - 1, 0, std::max(0, width - 3));
	const int32_t first_y = std::clamp((p.y >> WORLD_FRACTIONAL_BITS) - 1, 0, std::max(0, height - 3));
	// Matters only for a mesh narrower or lower than three cells, where the block has to shrink.
	const int32_t end_x = std::min(first_x + 3, width), end_y = std::min(first_y + 3, height);
	const uint16_t number = globals.group_number;
	for (int32_t y = first_y; y < end_y; ++y)
	{
		uint16_t *walked_row = globals.walked_cells + y * width;
		for (int32_t x = first_x; x < end_x; ++x)
		{
			uint16_t &walked = walked_row[x];
			if (walked == number) continue;
			walked = number;
			for (int16_t object_index = get_mesh_cell(x, y)->first_object_index; object_index != NONE;)
			{
				const object_data *object = get_object_data(object_index);
				if (!object) break;
				// The link is read before any of the filters below, since their `continue` would
				// otherwise visit the same object for ever.
				object_index = object->next_object_index;
				if ((object->flags & _object_is_invisible_flag) || object->owner != _object_is_monster) continue;
				const int16_t monster_index = object->owner_index;
				const monster_data *monster = try_get_monster_data(monster_index);
				if (!monster || is_grouped(monster_index) || (monster->extra_flags & _monster_cannot_be_autotargeted_extra_flag)) continue;
				// Comparing with the seed is enough: every member passed this same test, so the
				// group has one team and one type throughout.
				if (monster->owner_team_index != seed->owner_team_index || monster->type != seed->type) continue;
				mark_grouped(monster_index);
				// Appending here lengthens the list that build_spatial_groups is walking, which is
				// what makes the growth breadth-first. The grouped bit, set just before, keeps a
				// unit from being added twice or joining a later group.
				members_of(group)[group->monster_count++] = monster_index;
			}
		}
	}
}

// Inclusive bounds, held in 64 bits so that groups_touch can subtract 32-bit coordinates from them
// without overflow.
struct point_box
{
	int64_t x0, y0, x1, y1;
};

point_box box_of(const world_point2d *points, const int16_t *members, int16_t count)
{
	// Starts inside out, so the first point sets all four sides. It stays that way for a count of
	// 0, which does not arise because each group holds its seed.
	point_box box = {INT64_MAX, INT64_MAX, INT64_MIN, INT64_MIN};
	for (int16_t n = 0; n < count; ++n)
	{
		const world_point2d p = points[members[n]];
		box = {std::min<int64_t>(box.x0, p.x), std::min<int64_t>(box.y0, p.y), std::max<int64_t>(box.x1, p.x), std::max<int64_t>(box.y1, p.y)};
	}
	return box;
}

// Whether two groups have units within the approximate distance of 768.
// The guess is never below the larger of the two offsets, so a unit at
// least that far from the other group's box on either axis touches none of
// its units: those pairs are passed over (the answer is the same whichever
// pair is found first).
bool groups_touch(spatial_group *a, spatial_group *b)
{
	const world_point2d *points = spatial_group_globals.member_points;
	const int16_t *first = members_of(a), *second = members_of(b);
	const point_box box = box_of(points, second, b->monster_count);
	for (int16_t i = 0; i < a->monster_count; ++i)
	{
		const world_point2d p = points[first[i]];
		// A cheap rejection: one test against the box replaces a walk over all of the second
		// group's units.
		if (box.x0 - p.x >= SUPERGROUP_UNIT_SEPARATION_DISTANCE || p.x - box.x1 >= SUPERGROUP_UNIT_SEPARATION_DISTANCE ||
			box.y0 - p.y >= SUPERGROUP_UNIT_SEPARATION_DISTANCE || p.y - box.y1 >= SUPERGROUP_UNIT_SEPARATION_DISTANCE)
		{
			continue;
		}
		for (int16_t j = 0; j < b->monster_count; ++j)
		{
			const world_point2d q = points[second[j]];
			const int64_t dx = std::abs(int64_t(q.x) - p.x), dy = std::abs(int64_t(q.y) - p.y);
			// The longer offset plus half the shorter. Offsets 600 and 300 give 750 and touch; 600
			// and 400 give 800 and do not, although the true distance is about 721.
			const int64_t guess = dx > dy ? dx + (dy >> 1) : dy + (dx >> 1);
			if (guess < SUPERGROUP_UNIT_SEPARATION_DISTANCE) return true;
		}
	}
	return false;
}

// Each group not yet taken seeds a supergroup and pulls in neighbours breadth-first, so a group
// with no neighbour still gets a supergroup of its own. The records are appended after the last
// group, so all groups must be finished before this runs.
void build_supergroups(void)
{
	spatial_group_global_data &globals = spatial_group_globals;
	for (spatial_group *group = get_first_spatial_group(); group; group = get_next_spatial_group(group))
	{
		const int16_t *members = members_of(group);
		// Positions are copied once into a flat array, sparing the pairwise test below two table
		// lookups per unit.
		for (int16_t n = 0; n < group->monster_count; ++n) globals.member_points[members[n]] = position_of(try_get_monster_data(members[n]));
	}
	int32_t *last_link = &globals.first_spatial_supergroup;
	for (spatial_group *seed = get_first_spatial_group(); seed; seed = get_next_spatial_group(seed))
	{
		if (seed->flags & _spatial_group_in_supergroup_flag) continue;
		if (globals.used + int32_t(sizeof(spatial_supergroup)) > MAXIMUM_SPATIAL_GROUPS_BUFFER_SIZE)
		{
			log_message(nullptr, -1, "%s", "### spatial supergroups overflowed internal buffer");
			// Groups not reached keep NONE as their owner; the supergroups already linked stay
			// usable.
			return;
		}
		const int32_t offset = globals.used;
		// Raised before the lookup, because record_at would refuse a record lying beyond `used`.
		globals.used += int32_t(sizeof(spatial_supergroup));
		spatial_supergroup *supergroup = record_at<spatial_supergroup>(offset);
		memset(supergroup, 0, sizeof(*supergroup));
		supergroup->team_index = seed->team_index;
		supergroup->monster_index = members_of(seed)[0];
		supergroup->next = NONE;
		*last_link = offset;
		// Points at the link to fill next: first the list head, then the `next` of the newest
		// record. Appending thus needs no special case for an empty list.
		last_link = &supergroup->next;

		int32_t queue[MAXIMUM_COMBINED_GROUPS];
		int32_t queued = 0;
		queue[queued++] = get_spatial_group_offset(seed);
		seed->flags |= _spatial_group_in_supergroup_flag;
		seed->owner_supergroup = offset;
		int64_t power = 0, weighted_x = 0, weighted_y = 0, weighted_i = 0, weighted_j = 0, weighted_cosine = 0, weighted_sine = 0;
		int32_t count = 0;
		// `queued` grows inside the loop, so groups pulled in are themselves expanded in turn.
		for (int32_t q = 0; q < queued; ++q)
		{
			spatial_group *group = get_spatial_group_at(queue[q]);
			const int64_t group_power = group->power;
			count += group->monster_count;
			power += group_power;
			weighted_x += group_power * group->center.x, weighted_y += group_power * group->center.y;
			weighted_i += group_power * group->velocity.i, weighted_j += group_power * group->velocity.j;
			const int32_t trig = angle_to_trig_index(group->facing);
			weighted_cosine += group_power * cosine_table[trig], weighted_sine += group_power * sine_table[trig];
			// Only groups later in the list than the one being expanded are tried from it.
			for (spatial_group *other = get_next_spatial_group(group); other; other = get_next_spatial_group(other))
			{
				// The type is compared with the seed's alone, so two groups pulled in may share a
				// type with each other.
				if ((other->flags & _spatial_group_in_supergroup_flag) || other->team_index != seed->team_index || other->monster_type == seed->monster_type)
					continue;
				// The cheap circle test comes before the unit test. Centres 3000 apart with radii
				// 500 and 400 leave 2100 and are passed over; with radii 500 and 500 the gap is
				// 2000 and the units are compared.
				if (distance64(group->center, other->center) - group->radius - other->radius >= SUPERGROUP_SEPARATION_DISTANCE) continue;
				if (!groups_touch(group, other)) continue;
				other->flags |= _spatial_group_in_supergroup_flag;
				other->owner_supergroup = offset;
				// Once the 16 places are filled, a further group is still flagged and linked to
				// this supergroup, but it is not expanded and adds nothing to the sums.
				if (queued < MAXIMUM_COMBINED_GROUPS) queue[queued++] = get_spatial_group_offset(other);
			}
		}
		supergroup->monster_count = int16_t(count);
		supergroup->power = int32_t(power);
		// Avoids a division by zero; centre, velocity, facing, radius and range keep the zeros
		// from the clearing above.
		if (power == 0) continue;
		// Strong groups pull the centre towards them: powers 100 and 300 at x 0 and 400 give
		// 120000 / 400, or 300.
		supergroup->center = {world_distance(weighted_x / power), world_distance(weighted_y / power)};
		supergroup->velocity = {int16_t(weighted_i / power), int16_t(weighted_j / power)};
		// The sums stay within 32 bits of a table entry times a power: reduced before the search of the tangent table.
		const int64_t scale = std::max<int64_t>(1, std::max(std::abs(weighted_cosine), std::abs(weighted_sine)) / INT32_MAX + 1);
		// Both sums are divided by the same scale, so the direction survives. A largest sum of
		// 5000000000 gives a scale of 3 and becomes 1666666666, which fits 32 bits.
		supergroup->facing = arctangent(world_distance(weighted_cosine / scale), world_distance(weighted_sine / scale));
		int64_t radius = 0, range = 0;
		for (int32_t q = 0; q < queued; ++q)
		{
			const spatial_group *group = get_spatial_group_at(queue[q]);
			const int64_t distance = distance64(supergroup->center, group->center);
			// Reaches from the common centre to the far side of the most distant group; the range
			// is taken in the same way, and both are capped at the 16-bit maximum.
			radius = std::max(radius, distance + group->radius);
			range = std::max(range, distance + group->range);
		}
		supergroup->radius = int16_t(std::min<int64_t>(radius, INT16_MAX));
		supergroup->range = int16_t(std::min<int64_t>(range, INT16_MAX));
	}
}

} // namespace

// Finds the root one binary digit at a time from the top, using integers only, so every machine
// gets the same result. Zero skips the loop and returns 0.
int64_t isqrt64(uint64_t value)
{
	// Starts at the highest power of four not above the value: every higher
	// trial exceeds it and leaves the root at 0.
	uint64_t root = 0, rest = value;
	// Clearing the low bit of the shift makes it even, so `bit` is a power of four: for 12 the top
	// bit is number 3, the shift becomes 2 and `bit` starts at 4.
	for (uint64_t bit = value ? uint64_t(1) << ((63 - std::countl_zero(value)) & ~1) : 0; bit != 0; bit >>= 2)
	{
		const uint64_t trial = root + bit;
		root >>= 1;
		if (rest >= trial)
		{
			rest -= trial;
			root += bit;
		}
	}
	// Rounds to nearest: a remainder above the root means the value lies past root + 1/2. For 12
	// the root is 3 with remainder 3, so 3 stays; for 13 the remainder is 4 and the result is 4.
	root += uint64_t(rest > root);
	return int64_t(root);
}

void initialize_spatial_groups(void)
{
	spatial_group_global_data &globals = spatial_group_globals;
	// A repeated call keeps the buffer already there.
	if (globals.buffer) return;
	globals.buffer = static_cast<uint8_t *>(new_pointer_z(MAXIMUM_SPATIAL_GROUPS_BUFFER_SIZE));
	if (!globals.buffer)
		error_message(_error_out_of_memory, VAEL_HERE, "couldn't allocate #%d bytes for spatial groups buffer", int(MAXIMUM_SPATIAL_GROUPS_BUFFER_SIZE));
}

// Empties both lists without touching the buffer's bytes; with `used` at 0 every old offset is
// refused.
void initialize_spatial_groups_for_new_map(void)
{
	spatial_group_global_data &globals = spatial_group_globals;
	globals.used = 0;
	globals.first_spatial_group = NONE;
	globals.first_spatial_supergroup = NONE;
}

// Nothing to release: the buffer is kept from map to map.
void dispose_spatial_groups_from_old_map(void) {}

// Takes the units in slot order, lets each one still ungrouped seed a group, grows that group to
// its end, then joins the groups into supergroups. Pointers and offsets from an earlier build must
// not be used after this call, as the buffer is refilled from its start.
void build_spatial_groups(void)
{
	spatial_group_global_data &globals = spatial_group_globals;
	// Comes before the early return, so without a buffer or mesh the lists are empty, not left
	// over from the last pass.
	initialize_spatial_groups_for_new_map();
	memset(globals.grouped, 0, sizeof(globals.grouped));
	if (!globals.buffer || !mesh_is_loaded()) return;
	const int16_t limit = game_play_version == 1300 ? int16_t(MAXIMUM_SPATIAL_GROUP_GROWTH_13) : int16_t(MAXIMUM_SPATIAL_GROUP_GROWTH);
	int32_t *last_link = &globals.first_spatial_group;
	for (int16_t seed_index = 0; seed_index < get_monster_count(); ++seed_index)
	{
		const monster_data *seed = try_get_monster_data(seed_index);
		if (!seed || is_grouped(seed_index) || !groupable(seed)) continue;
		const monster_definition *definition = get_monster_definition(seed->type);
		// Ambient life seeds no group, and since growth takes only the seed's type, it never
		// appears in one.
		if (definition && definition->monster_class == _monster_class_ambient_life) continue;
		if (globals.used > GROUP_ROOM)
		{
			log_message(nullptr, -1, "%s", "### spatial groups overflowed internal buffer");
			// Groups finished so far remain listed, but no supergroups are built in this pass.
			return;
		}
		const int32_t offset = globals.used;
		// record_at cannot be used yet, as the record still lies beyond `used`.
		spatial_group *group = reinterpret_cast<spatial_group *>(globals.buffer + offset);
		// The space still holds bytes of an earlier pass, and the flags and the member count have
		// to start at 0.
		memset(group, 0, sizeof(*group));
		group->team_index = seed->owner_team_index;
		group->monster_type = seed->type;
		group->next_group = NONE;
		group->owner_supergroup = NONE;
		number_next_group();
		mark_grouped(seed_index);
		members_of(group)[group->monster_count++] = seed_index;
		for (int16_t visit = 0; visit < group->monster_count; ++visit)
		{
			// Tested between visits, not inside one, so a group can end above the limit: at 125 of
			// 126 another visit is made, and if it finds 10 units the group closes with 135.
			if (group->monster_count >= limit) break;
			grow_from(group, try_get_monster_data(members_of(group)[visit]), seed);
		}
		compute_group(group);
		// 48 + 2n bytes, padded to the 4-byte boundary the next record needs.
		globals.used += (int32_t(sizeof(spatial_group)) + 2 * group->monster_count + 3) & ~3;
		*last_link = offset;
		last_link = &group->next_group;
	}
	build_supergroups();
}

spatial_group *get_spatial_group_at(int32_t offset)
{
	return record_at<spatial_group>(offset);
}

int32_t get_spatial_group_offset(const spatial_group *group)
{
	// Meaningful only for a group inside this buffer.
	return int32_t(reinterpret_cast<const uint8_t *>(group) - spatial_group_globals.buffer);
}

spatial_group *get_first_spatial_group(void)
{
	return get_spatial_group_at(spatial_group_globals.first_spatial_group);
}

spatial_group *get_next_spatial_group(const spatial_group *group)
{
	return group ? get_spatial_group_at(group->next_group) : nullptr;
}

spatial_supergroup *get_first_spatial_supergroup(void)
{
	return record_at<spatial_supergroup>(spatial_group_globals.first_spatial_supergroup);
}

spatial_supergroup *get_next_spatial_supergroup(const spatial_supergroup *supergroup)
{
	return supergroup ? record_at<spatial_supergroup>(supergroup->next) : nullptr;
}

spatial_supergroup *get_spatial_group_supergroup(const spatial_group *group)
{
	// Null also for a group left without a supergroup when the buffer ran out.
	return group ? record_at<spatial_supergroup>(group->owner_supergroup) : nullptr;
}

const int16_t *get_spatial_group_members(const spatial_group *group)
{
	return reinterpret_cast<const int16_t *>(reinterpret_cast<const uint8_t *>(group) + sizeof(spatial_group));
}

// Returns the first match in list order, which need not be the nearest.
spatial_group *obstructing_group(const world_point2d *origin, const spatial_group *target_group, int16_t friendly_team_index)
{
	if (!target_group) return nullptr;
	const int64_t target_distance = squared_distance(*origin, target_group->center);
	const angle target_direction = arctangent(target_group->center.x - origin->x, target_group->center.y - origin->y);
	for (spatial_group *group = get_first_spatial_group(); group; group = get_next_spatial_group(group))
	{
		const monster_definition *definition = get_monster_definition(group->monster_type);
		if (!definition || definition->monster_class != _monster_class_melee || group == target_group) continue;
		// Together with the next test this means that a target of the friendly team, or of one
		// allied with it, never has an obstructing group.
		if (group->team_index == friendly_team_index || teams_are_allied(group->team_index, friendly_team_index)) continue;
		if (group->team_index != target_group->team_index) continue;
		if (squared_distance(*origin, group->center) - group->radius >= target_distance) continue;
		const angle direction = arctangent(group->center.x - origin->x, group->center.y - origin->y);
		if (angular_difference(direction, target_direction) > 8191) continue;
		return group;
	}
	return nullptr;
}
