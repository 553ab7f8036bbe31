// The projectiles' tick: delays, guidance ticks and the turn limit, the
// overshoot drop, contrails, the kinetic rule, rebound stains, fire in
// water, lifespans and the walk over projectiles that detonate each other.
#include <gtest/gtest.h>

#include <cstdlib>

#include "projectile_test_support.h"
#include "services_renderer.h"

namespace {

// The fixture adds two helpers for steering a live object by hand and reading its direction. Tests
// keep object indexes and look the object up again after a tick, because a detonation frees the
// slot.
class projectile_update_test : public projectile_world_test
{
protected:
	// The water test registers a pixel lookup that reports media for a rectangle. This puts back
	// one that reports none before the base class tears the world down, so no later test inherits
	// the water.
	void TearDown() override
	{
		renderer_services renderer{};
		renderer.mesh_texture_pixel_is_media = [](int32_t, int32_t) { return false; };
		register_renderer_services(&renderer);
		projectile_world_test::TearDown();
	}

	// Moves an object by hand between ticks. An object is linked into the list of the mesh cell
	// its position falls in, so it has to be unlinked while the old position still stands and
	// linked again after the new one is set. The rest and ground flags are cleared so that it
	// counts as moving.
	static void place(int16_t object_index, world_point3d position, world_vector3d velocity)
	{
		disconnect_object_from_mesh(object_index);
		object_data *object = get_object_data(object_index);
		object->location.position = position;
		object->location.velocity = velocity;
		object->flags &= ~(_object_at_rest_flag | _object_on_ground_flag);
		reconnect_object_to_mesh(object_index);
	}

	// Horizontal direction only; the vertical component plays no part in guidance checks.
	static angle heading(const object_data *object)
	{
		return arctangent(object->location.velocity.i, object->location.velocity.j);
	}
};

} // namespace

// With a delay of 5 the object is still hidden after ticks 1 to 4 and shows on tick 5. The same
// tick makes the group, so the live count goes from 1 to 1 + 2 = 3.
TEST_F(projectile_update_test, a_delayed_projectile_stays_hidden_then_shows_and_spawns_its_visible_group)
{
	const int16_t spark = add_projectile_definition(plain_projectile());
	projectile_group_definition group = *get_default_projectile_group_definition();
	group.number_of_parts = 1;
	group.parts[0].projectile_type = spark;
	group.parts[0].count_lower_bound = 2;
	group.parts[0].flags = _projectile_group_part_is_central_flag;
	const int16_t group_type = add_group_definition(group);
	projectile_definition definition = plain_projectile();
	definition.collection_index = 3; // not loaded: the object is visible, without a shape
	definition.sequence_indexes[_projectile_sequence_in_flight] = 0;
	definition.delay_lower_bound = 5;
	const int16_t fireball_type = add_projectile_definition(definition);

	const int16_t fireball = shoot(fireball_type, {6000, 6000, 400});
	// Set on the live projectile after creation. It must be in place before the delay runs out,
	// since the group is made at the moment the projectile shows.
	get_projectile_data(fireball)->visible_projectile_group_type = group_type;
	const int16_t object_index = get_projectile_data(fireball)->object_index;
	EXPECT_TRUE(get_object_data(object_index)->flags & _object_is_invisible_flag);
	for (int t = 1; t <= 5; ++t)
	{
		tick();
		const object_data *object = get_object_data(object_index);
		ASSERT_NE(object, nullptr);
		EXPECT_EQ((object->flags & _object_is_invisible_flag) != 0, t < 5) << "tick " << t;
		EXPECT_EQ(live_projectiles(), t < 5 ? 1 : 3) << "tick " << t;
	}
}

// The target lies 28000 units along +y while the projectile starts along +x, so the wanted turn
// stays larger than one correction can give. All three corrections are therefore cut to 100 x 8 =
// 800.
TEST_F(projectile_update_test, a_guided_projectile_turns_on_ticks_7_15_23_by_at_most_8_times_its_turning_speed)
{
	projectile_definition definition = plain_projectile();
	definition.flags = _projectile_is_guided_flag;
	definition.guided_turning_speed = 100; // 800 a correction
	const int16_t type = add_projectile_definition(definition);
	const int16_t target = add_unit(16000, 30000); // far to the north
	new_projectile_data data = request(type, {16000, 2000, 300}, {40, 0, 0});
	data.target_monster_index = target;
	const int16_t index = new_projectile(&data);
	const int16_t object_index = get_projectile_data(index)->object_index;
	EXPECT_EQ(get_projectile_data(index)->guided_speed, 40);

	angle last = heading(get_object_data(object_index));
	int corrections = 0;
	for (int32_t time = 0; time < 24; ++time)
	{
		// The turn is decided by the game time as the tick begins, so the time is pinned here
		// before ticking.
		ASSERT_EQ(game->game_time, time);
		tick();
		const angle now = heading(get_object_data(object_index));
		// The signed difference gives the direction of the turn as well as its size, and copes
		// with a heading that wraps round.
		const int32_t turned = signed_angular_difference(last, now);
		// The low three bits are all set at 7, 15 and 23, which makes one correction in every
		// eight ticks.
		if ((time & 7) == 7)
		{
			++corrections;
			// Velocity components are whole numbers, and a vector only 40 long cannot express
			// every angle. The heading read back from it therefore misses 800 slightly.
			EXPECT_NEAR(turned, 800, 2 * ANGLE_ONE) << "time " << time;
		}
		else
		{
			EXPECT_EQ(turned, 0) << "time " << time;
		}
		last = now;
	}
	EXPECT_EQ(corrections, 3);
	const world_vector3d &velocity = get_object_data(object_index)->location.velocity;
	// Truncating both components can cost the length a unit, hence the tolerance of 1.
	EXPECT_NEAR(isqrt(uint32_t(velocity.i * velocity.i + velocity.j * velocity.j)), 40, 1) << "it keeps its speed";

	// A small difference is taken whole: the velocity points at the target
	// from where the projectile was when it turned.
	place(object_index, {16000, 2000, 300}, {2, 40, 0});
	// The clock stands at 24, so the correction comes at time 31, in the last of these eight
	// ticks. Seven moves of (2, 40) have then brought the projectile to (16014, 2280), and the
	// eighth is made with the new velocity.
	for (int t = 0; t < 8; ++t) tick();
	const object_data *object = get_object_data(object_index);
	// Taking the last move off the position gives back the point where the turn was worked out.
	const world_distance turned_x = object->location.position.x - object->location.velocity.i;
	const world_distance turned_y = object->location.position.y - object->location.velocity.j;
	const int32_t trig = angle_to_trig_index(arctangent(16000 - turned_x, 30000 - turned_y));
	// An exact match is possible because the expected value takes the same steps: table entry
	// times the guided speed of 40, shifted down.
	EXPECT_EQ(object->location.velocity.i, int16_t((cosine_table[trig] * 40) >> TRIG_SHIFT));
	EXPECT_EQ(object->location.velocity.j, int16_t((sine_table[trig] * 40) >> TRIG_SHIFT));
}

// The projectile remembers its smallest distance so far and gives up once the current one exceeds
// it by more than 64. At 50 past the point it flies on, at 100 it does not.
TEST_F(projectile_update_test, a_guided_projectile_past_its_target_point_by_more_than_64_drops_and_detonates)
{
	projectile_definition definition = plain_projectile();
	definition.flags = _projectile_is_guided_flag;
	const int16_t type = add_projectile_definition(definition);
	new_projectile_data data = request(type, {5000, 5000, 600}, {50, 0, 0});
	data.flags = _projectile_has_valid_target_location_flag;
	// The point is at height 0 and the projectile at 600, yet the closest distance comes out as 0,
	// so only the horizontal distance counts.
	data.target_location = {5300, 5000, 0};
	const int16_t index = new_projectile(&data);
	const int16_t object_index = get_projectile_data(index)->object_index;
	// Measured before each move: 300, 250, ..., 0, 50, then 100 > 0 + 64.
	for (int t = 1; t <= 8; ++t)
	{
		tick();
		ASSERT_NE(get_projectile_data(index), nullptr) << "tick " << t;
	}
	EXPECT_EQ(get_projectile_data(index)->last_distance_to_target, 0);
	// Eight moves of 50 from 5000. The point at 5300 was reached after the sixth move, and the
	// distance of 0 was measured at the start of the seventh tick.
	EXPECT_EQ(get_object_data(object_index)->location.position.x, 5400);
	tick();
	EXPECT_EQ(get_projectile_data(index), nullptr) << "it detonated on the ninth tick";
}

// An interval setting of 2 gives a contrail every fourth tick, not every second one. A fourth
// contrail would fall on tick 16, inside the 20 ticks run, so its absence shows the maximum at
// work.
TEST_F(projectile_update_test, contrails_follow_their_interval_count_and_frequency)
{
	const int16_t smoke = add_projectile_definition(plain_projectile());
	projectile_definition definition = plain_projectile();
	definition.contrail_projectile_type = smoke;
	definition.ticks_between_contrails = 2;
	definition.maximum_contrail_count = 3;
	// Both ends sit at the top of the 16-bit range, so the frequency does not drift and the
	// interval and the count alone decide.
	definition.initial_contrail_frequency = 65535;
	definition.final_contrail_frequency = 65535;
	const int16_t type = add_projectile_definition(definition);
	const int16_t index = shoot(type, {9000, 9000, 2000});
	std::vector<int> made_on;
	for (int t = 1; t <= 20; ++t)
	{
		const int16_t before = live_projectiles();
		tick();
		// The smoke projectiles stay alive, so a rise in the live count marks a tick that made
		// one.
		if (live_projectiles() > before) made_on.push_back(t);
	}
	EXPECT_EQ(made_on, (std::vector<int>{4, 8, 12})) << "a contrail when more than 2 ticks passed, 3 at most";
	const projectile_data *projectile = get_projectile_data(index);
	EXPECT_EQ(projectile->contrail_count, 3);
	const projectile_data *contrail = nullptr;
	for (int16_t other = 0; other < get_projectile_count() && !contrail; ++other)
	{
		if (other != index && get_projectile_data(other)) contrail = get_projectile_data(other);
	}
	ASSERT_NE(contrail, nullptr);
	EXPECT_EQ(contrail->type, smoke);

	// The frequency moves toward the final one by its delta, never past it.
	get_projectile_definition(type)->final_contrail_frequency = 0;
	get_projectile_definition(type)->contrail_frequency_delta = 30000;
	get_projectile_definition(type)->maximum_contrail_count = 100;
	std::vector<uint16_t> frequencies;
	// The frequency does not change on every tick, so only the changes are collected. The bound of
	// 1000 ends the loop if they stop coming.
	for (int t = 0; t < 1000 && frequencies.size() < 3; ++t)
	{
		const uint16_t before = get_projectile_data(index)->contrail_frequency;
		tick();
		if (get_projectile_data(index)->contrail_frequency != before) frequencies.push_back(get_projectile_data(index)->contrail_frequency);
	}
	// 65535 - 30000 = 35535, then 5535. A further full step would pass below 0, so it stops at 0
	// instead of wrapping round in 16 bits.
	EXPECT_EQ(frequencies, (std::vector<uint16_t>{35535, 5535, 0}));
}

// The rule looks at the signed x and y components, not at the speed. A projectile moving at 100
// toward -x with 5 along y has no component above 15 and does not go off, while 16 along +y is
// enough.
TEST_F(projectile_update_test, a_kinetic_impact_detonates_only_on_a_positive_component_above_15)
{
	projectile_definition definition = plain_projectile();
	definition.damage.type = _damage_kinetic;
	definition.damage.damage_lower_bound = 50;
	struct row
	{
		const char *name;
		world_vector3d velocity;
		int16_t version;
		uint32_t options;
		uint8_t use_accel;
		bool detonates;
	};
	const row rows[] = {
		{"-x at 100: its component is negative", {-100, 5, 0}, 1800, 0, 0, false},
		{"+x at 100", {100, 5, 0}, 1800, 0, 0, true},
		{"+y at 16", {-100, 16, 0}, 1800, 0, 0, true},
		{"exactly 15 is not above it", {15, -100, 0}, 1800, 0, 0, false},
		{"in a QDX game", {-100, 5, 0}, 1800, _game_option_uses_qdx_flag, 0, true},
		{"with use_accel from 1501", {-100, 5, 0}, 1501, 0, 1, true},
		{"use_accel before 1501", {-100, 5, 0}, 1500, 0, 1, false},
	};
	for (const row &r : rows)
	{
		SCOPED_TRACE(r.name);
		set_current_game_play_version(r.version);
		game->option_flags = r.options;
		// A row that does not detonate leaves its projectile flying, and it must not disturb the
		// next row.
		clear_projectiles();
		hits.clear();
		projectile_definition variant = definition;
		variant.use_accel = r.use_accel;
		const int16_t type = add_projectile_definition(variant);
		// The unit stands exactly one move away, so the move ends on it.
		const int16_t unit = add_unit(20000 + r.velocity.i, 20000 + r.velocity.j, 0);
		const int16_t index = shoot(type, {20000, 20000, 50}, r.velocity);
		tick();
		EXPECT_EQ(get_projectile_data(index) == nullptr, r.detonates);
		EXPECT_EQ(hits.size(), r.detonates ? 1u : 0u);
		// The emptiness test comes first so that the first hit is read only when there is one.
		EXPECT_TRUE(hits.empty() || hits[0].monster_index == unit);
		// Several rows share a velocity and so put their unit on the same spot; the old unit has
		// to go first.
		kill_unit(unit);
	}
}

// The distance is measured from the last stain painted, not from the last bounce. 5070 is only 40
// from the bounce at 5030 but 70 from the stain at 5000, so it paints. 5134 is exactly 64 from
// 5070 and paints as well, so the limit itself is allowed.
TEST_F(projectile_update_test, rebound_stains_keep_at_least_64_units_apart)
{
	projectile_definition definition = plain_projectile(-1);
	definition.detonation_frequency = 0; // only a draw of 0 detonates
	definition.collection_index = 3;
	definition.sequence_indexes[_projectile_sequence_in_flight] = 0;
	definition.sequence_indexes[_projectile_sequence_rebound_stain] = 1;
	const int16_t type = add_projectile_definition(definition);
	// At height 2 and falling at 10, it reaches the ground within a single tick.
	const int16_t index = shoot(type, {5000, 5000, 2}, {0, 0, -10});
	const int16_t object_index = get_projectile_data(index)->object_index;
	struct row
	{
		world_distance x;
		bool painted;
	};
	// From (0, 0) the first bounce is far; then 30 away, then 70 away.
	const row rows[] = {{5000, true}, {5030, false}, {5070, true}, {5100, false}, {5134, true}};
	world_point2d last = {0, 0};
	for (const row &r : rows)
	{
		SCOPED_TRACE(testing::Message() << "bounce at " << r.x);
		// A rebound changes both position and velocity, so each bounce is set up afresh.
		place(object_index, {r.x, 5000, 2}, {0, 0, -10});
		tick();
		ASSERT_NE(get_projectile_data(index), nullptr);
		// This position moves only when a stain is painted, which makes it the record of whether
		// the bounce left one.
		const world_point2d now = get_projectile_data(index)->last_bounce_stain_position;
		EXPECT_EQ(now.x != last.x, r.painted);
		EXPECT_TRUE(!r.painted || now.x == r.x);
		last = now;
	}
}

TEST_F(projectile_update_test, a_burning_projectile_falling_into_water_is_promoted_as_it_goes_under)
{
	// Water over cells 20..29: its surface at 100, the ground at 0.
	dispose_mesh_from_old_map();
	install(2, 2, [](mesh_header &, mesh_data_contents &contents) {
		for (int32_t y = 20; y < 30; ++y)
			for (int32_t x = 20; x < 30; ++x)
			{
				mesh_cell &cell = cell_of(contents, 64, x, y);
				// Each cell is two triangles, and both are marked so that the whole square is
				// water.
				cell.flags |= _mesh_cell_triangle0_is_media_flag | _mesh_cell_triangle1_is_media_flag;
				cell.media_height = 100;
			}
	});
	renderer_services renderer{};
	// The lookup works in texture pixels, eight to a cell, so cells 20 to 29 are pixels 160 to
	// 239. It has to cover the same area as the cell flags above.
	renderer.mesh_texture_pixel_is_media = [](int32_t x, int32_t y) { return x >= 20 * 8 && x < 30 * 8 && y >= 20 * 8 && y < 30 * 8; };
	register_renderer_services(&renderer);

	const int16_t steam = add_projectile_definition(plain_projectile());
	projectile_definition definition = plain_projectile(-10);
	definition.flags = _projectile_is_on_fire_flag;
	definition.promoted_projectile_tag = make_tag("stea");
	definition.promoted_projectile_type = steam;
	const int16_t type = add_projectile_definition(definition);
	// 12800 / 512 = 25, which is well inside the water on both axes.
	const int16_t index = shoot(type, {12800, 12800, 160}, {0, 0, 0});
	const int16_t object_index = get_projectile_data(index)->object_index;
	// Falling 10, 20, 30, 40: z 150, 130, 100, 60.
	for (int t = 1; t <= 3; ++t)
	{
		tick();
		ASSERT_NE(get_projectile_data(index), nullptr) << "tick " << t;
		EXPECT_FALSE(get_object_data(object_index)->flags & _object_partially_under_media_flag);
	}
	tick();
	EXPECT_EQ(get_projectile_data(index), nullptr) << "promoted on the tick it went under";
	// One live projectile means the steam replaced the burning one and was not added beside it.
	ASSERT_EQ(live_projectiles(), 1);
	for (int16_t other = 0; other < get_projectile_count(); ++other)
	{
		EXPECT_TRUE(!get_projectile_data(other) || get_projectile_data(other)->type == steam);
	}
}

TEST_F(projectile_update_test, a_lifespan_of_1_ends_on_the_first_update)
{
	const int16_t ash = add_projectile_definition(plain_projectile());
	projectile_definition definition = plain_projectile();
	definition.lifespan_lower_bound = 1;
	definition.promoted_projectile_tag = make_tag("ash ");
	definition.promoted_projectile_type = ash;
	// Added before the flag is set below, so the two types differ in nothing but what happens at
	// the end of their lifespan.
	const int16_t detonating = add_projectile_definition(definition);
	definition.flags = _projectile_is_promoted_at_end_of_lifespan_flag;
	const int16_t promoted = add_projectile_definition(definition);
	struct row
	{
		int16_t type;
		int16_t ash_left; // the promoted projectile
	};
	for (const row r : {row{detonating, 0}, row{promoted, 1}})
	{
		SCOPED_TRACE(testing::Message() << "type " << r.type);
		clear_projectiles();
		const int16_t index = shoot(r.type, {7000, 7000, 800});
		// Seeded after the shot because creation takes draws of its own. A draw of 0 would promote
		// even the detonating type and leave ash in the first row.
		set_random_seed(seed_drawing(1)); // no promotion on detonation
		tick();
		EXPECT_EQ(get_projectile_data(index), nullptr);
		EXPECT_EQ(live_projectiles(), r.ash_left);
	}
}

TEST_F(projectile_update_test, the_walk_is_live_new_projectiles_in_later_slots_are_updated_in_the_same_tick)
{
	// Bombs that detonate at once into radius damage reaching the next one:
	// each detonates in its own turn or in an earlier one's damage, none twice.
	projectile_definition debris_definition = plain_projectile();
	debris_definition.lifespan_lower_bound = 1; // gone after its first update
	const int16_t debris = add_projectile_definition(debris_definition);
	projectile_group_definition group = *get_default_projectile_group_definition();
	group.number_of_parts = 1;
	group.parts[0].projectile_type = debris;
	group.parts[0].count_lower_bound = 2;
	const int16_t group_type = add_group_definition(group);
	projectile_definition definition = plain_projectile();
	definition.damage.type = _damage_explosion;
	definition.damage.flags = _damage_instantaneous_flag;
	definition.damage.damage_lower_bound = 10000;
	// The bombs stand 200 apart, so a radius of 300 reaches the neighbour but not the one after it
	// at 400.
	definition.damage.radius_lower_bound = 300;
	definition.detonation_projectile_group_type = group_type;
	definition.lifespan_lower_bound = 1;
	const int16_t bomb = add_projectile_definition(definition);
	std::vector<int16_t> bombs, identifiers;
	for (world_distance x : {10000, 10200, 10400, 10600}) bombs.push_back(shoot(bomb, {x, 10000, 0}));
	for (int16_t index : bombs)
	{
		// Damage passes over invisible objects, so the bombs must be visible to set each other
		// off.
		get_object_data(get_projectile_data(index)->object_index)->flags &= ~_object_is_invisible_flag;
		// A freed slot may be taken by debris within the same tick. The slot number alone cannot
		// tell the two apart, but the identifier can.
		identifiers.push_back(get_projectile_data(index)->identifier);
	}
	tick();
	for (size_t n = 0; n < bombs.size(); ++n)
	{
		const projectile_data *slot = get_projectile_data(bombs[n]);
		EXPECT_TRUE(!slot || slot->identifier != identifiers[n]) << "bomb " << n << " detonated (its slot may hold debris)";
	}
	// Debris that landed in slots the walk had already passed gets its first and last update here.
	tick();
	EXPECT_EQ(live_projectiles(), 0) << "every piece of debris had its one update";

	// Slots fixed: a bomb in slot 2 with slot 0 free and slot 1 taken; its
	// debris take slots 0 (already walked: first updated on the next tick)
	// and 3 (ahead of the walk: updated, and so gone, in the same tick).
	const int16_t stay = add_projectile_definition(plain_projectile());
	const int16_t freed = shoot(stay, {2000, 2000, 0});
	const int16_t kept = shoot(stay, {2000, 2600, 0});
	definition.damage.radius_lower_bound = 0;
	const int16_t lone_bomb = shoot(add_projectile_definition(definition), {14000, 14000, 0});
	// The rest of the test depends on the lowest free slot being taken, so the layout is checked
	// before it is used.
	ASSERT_EQ(freed, 0);
	ASSERT_EQ(kept, 1);
	ASSERT_EQ(lone_bomb, 2);
	remove_projectile(freed);
	tick();
	const projectile_data *early = get_projectile_data(0);
	ASSERT_NE(early, nullptr);
	EXPECT_EQ(early->type, debris) << "made in the walked slot 0: not updated yet";
	EXPECT_EQ(get_projectile_data(3), nullptr) << "made in slot 3 ahead of the walk: updated in the same tick";
	EXPECT_NE(get_projectile_data(1), nullptr);
}

TEST_F(projectile_update_test, a_full_array_of_projectiles_keeps_every_object_in_one_cell_list)
{
	const int16_t type = add_projectile_definition(plain_projectile());
	uint32_t seed = 7;
	// A small generator of its own keeps the layout repeatable and leaves the game's random seed
	// alone. The unsigned arithmetic wraps by definition; the result lies from 0 to range - 1.
	auto next = [&seed](int32_t range) { seed = seed * 1103515245u + 12345u; return int32_t((seed >> 8) % uint32_t(range)); };
	while (live_projectiles() < MAXIMUM_PROJECTILES_PER_MAP)
	{
		// Speeds reach 40 per axis, so 40 ticks carry an object at most 1600 units. From
		// 2000..29999 it stays within 400..31599, inside the 64 cells of 512.
		ASSERT_NE(shoot(type, {2000 + next(28000), 2000 + next(28000), 2000}, {int16_t(next(81) - 40), int16_t(next(81) - 40), 0}), NONE);
	}
	for (int t = 0; t < 40; ++t)
	{
		tick();
		int32_t linked = 0;
		for (int32_t y = 0; y < 64; ++y)
			for (int32_t x = 0; x < 64; ++x)
			{
				int32_t length = 0;
				// The length bound stops the walk if a broken link turns a list into a ring.
				for (int16_t index = get_mesh_cell(x, y)->first_object_index; index != NONE && length <= live_objects(); ++length)
				{
					const object_data *object = get_object_data(index);
					ASSERT_NE(object, nullptr);
					ASSERT_EQ(object->location.position.x >> WORLD_FRACTIONAL_BITS, x);
					ASSERT_EQ(object->location.position.y >> WORLD_FRACTIONAL_BITS, y);
					index = object->next_object_index;
				}
				linked += length;
			}
		// Each linked object was found in the cell of its own position. With the total equal to
		// the live count as well, none is missing from the lists and no stale link is left behind.
		ASSERT_EQ(linked, live_objects()) << "tick " << t;
	}
}
