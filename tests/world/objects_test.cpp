// Objects on generated maps: creation, cell lists, falling and bouncing,
// the mesh edge, constant height, damage, capacity and the world digest.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "definitions.h"
#include "mesh_test_support.h"
#include "objects.h"
#include "world_digest.h"

namespace {

// Each test gets a fresh flat map, an empty object array, no hooks and a fixed random seed, so the
// slot numbers, identifiers and draws that a test expects do not depend on the tests before it.
class objects_test : public generated_mesh_test
{
protected:
	void SetUp() override
	{
		generated_mesh_test::SetUp();
		// The definitions are set up once for the whole run and shared by the later tests. The map
		// and its objects are rebuilt in every SetUp.
		static bool objects_ready = false;
		if (!objects_ready)
		{
			preinitialize_definitions();
			initialize_objects();
			objects_ready = true;
		}
		register_object_hooks(nullptr);
		// The map is installed before the objects are initialized, and TearDown goes the other
		// way: objects first, then the mesh. Objects are linked into the mesh's cells, so they
		// must not outlive it.
		install_flat(2, 2); // 64 x 64 cells at height 0
		initialize_objects_for_new_map();
		set_random_seed(1234);
	}

	void TearDown() override
	{
		dispose_objects_from_old_map();
		register_object_hooks(nullptr);
		generated_mesh_test::TearDown();
	}

	static int16_t add_definition(const object_definition &definition)
	{
		// Adding the current count to the tag gives each definition a different tag as the array
		// grows, so several tests can add theirs side by side.
		return new_definition(get_object_definitions(), make_tag("obj0") + get_object_definitions()->count, &definition);
	}

	// With type NONE the object behaves by the default definition, gravity 2 included. The owner
	// is a projectile unless a test overwrites it, which matters in the collision tests because
	// struck projectiles are treated differently from scenery.
	static int16_t make_object(world_distance x, world_distance y, world_distance z, int16_t type = NONE, world_vector3d velocity = {0, 0, 0})
	{
		new_object_data data{};
		data.type = type;
		data.owner = _object_is_projectile;
		data.owner_index = 7;
		data.scale = 256;
		data.location.position = {x, y, z};
		data.location.velocity = velocity;
		data.collection_index = 3;
		return new_object(&data);
	}

	// Follows the links from the cell's first object, so the result is in list order with the
	// newest object first. A cell is 512 units wide: x = 2600 lies in cell 5.
	static std::vector<int16_t> cell_list(int32_t x, int32_t y)
	{
		std::vector<int16_t> list;
		// The limit of 100 ends the walk if a broken link makes the list circular, so the
		// comparison fails instead of the test hanging.
		for (int16_t index = get_mesh_cell(x, y)->first_object_index; index != NONE && list.size() < 100; index = get_object_data(index)->next_object_index)
		{
			list.push_back(index);
		}
		return list;
	}
};

} // namespace

TEST_F(objects_test, new_objects_are_clamped_numbered_and_linked_at_the_head)
{
	new_object_data data{};
	data.type = NONE;
	data.owner = _object_is_scenery;
	data.scale = 256;
	// Both coordinates lie outside the map of 64 x 512 = 32768 units: -40 is raised to 0, and
	// 32777 is lowered to 32767, the last unit inside.
	data.location.position = {-40, 64 * WORLD_ONE + 9, 12};
	data.location.height = 77;
	data.collection_index = NONE;
	const int16_t first = new_object(&data);
	ASSERT_NE(first, NONE);
	EXPECT_EQ(data.location.position.x, 0) << "the caller's record receives the clamped position";
	EXPECT_EQ(data.location.position.y, 64 * WORLD_ONE - 1);
	const object_data *object = get_object_data(first);
	EXPECT_EQ(object->identifier, -32768) << "the first identifier of an emptied array (0x8000) negated is itself";
	EXPECT_EQ(object->location.height, 0);
	EXPECT_EQ(object->state, NONE);
	EXPECT_EQ(object->shape_sequence_index, NO_SHAPE_SEQUENCE);
	EXPECT_TRUE(object->flags & _object_is_invisible_flag) << "no collection";

	const int16_t second = make_object(10, 64 * WORLD_ONE - 5, 0);
	// The next raw identifier is 0x8001, which is -32767 as a signed 16-bit number, and its
	// negation is 32767.
	EXPECT_EQ(get_object_data(second)->identifier, int16_t(32767));
	EXPECT_EQ(cell_list(0, 63), (std::vector<int16_t>{second, first}));

	// Vitality: the definition's maximum plus (delta x a vael_random draw) >> 16.
	object_definition tough = *get_default_object_definition();
	tough.maximum_vitality = 300;
	tough.maximum_vitality_delta = 256;
	tough.flags |= _object_definition_is_solid_flag;
	const int16_t type = add_definition(tough);
	// Drawing once from seed 99 and then seeding again with 99 makes new_object see the same draw.
	// The bonus is (256 x draw) >> 16, from 0 to 255, so the vitality lies between 300 and 555.
	set_random_seed(99);
	const uint16_t draw = vael_random();
	set_random_seed(99);
	const int16_t third = make_object(5000, 5000, 0, type);
	EXPECT_EQ(get_object_data(third)->vitality, 300 + ((256 * draw) >> 16));
	// The rolled value also becomes the object's own maximum, so it starts at full vitality
	// whatever the draw.
	EXPECT_EQ(get_object_data(third)->maximum_vitality, get_object_data(third)->vitality);
	EXPECT_TRUE(get_object_data(third)->flags & _object_is_solid_flag);
}

TEST_F(objects_test, cell_lists_survive_deleting_duplicating_and_replacing)
{
	const int16_t a = make_object(2600, 2600, 0), b = make_object(2700, 2650, 0), c = make_object(2800, 2700, 0);
	EXPECT_EQ(cell_list(5, 5), (std::vector<int16_t>{c, b, a}));
	delete_object(c);
	EXPECT_EQ(cell_list(5, 5), (std::vector<int16_t>{b, a})) << "deleting the head leaves the rest linked";

	get_object_data(b)->flags |= _object_is_selected_flag | _object_is_mouseover_highlighted_flag;
	const int16_t copy = duplicate_object(b);
	EXPECT_EQ(cell_list(5, 5), (std::vector<int16_t>{b, copy, a})) << "the copy follows its source";
	EXPECT_FALSE(get_object_data(copy)->flags & (_object_is_selected_flag | _object_is_mouseover_highlighted_flag));
	EXPECT_NE(get_object_data(copy)->identifier, get_object_data(b)->identifier);

	// A parasite rides with its host and goes when the host is deleted.
	const int16_t rider = make_object(9000, 9000, 0);
	add_parasitic_object(a, rider);
	// Becoming a parasite takes the rider out of the list of its own cell, 9000 / 512 = 17. The
	// check after the host's deletion shows that it was not linked into the host's cell either.
	EXPECT_TRUE(cell_list(17, 17).empty());
	EXPECT_TRUE(get_object_data(rider)->flags & _object_has_no_shadow_flag);
	delete_object(a);
	EXPECT_EQ(get_object_data(rider), nullptr);
	EXPECT_EQ(cell_list(5, 5), (std::vector<int16_t>{b, copy}));

	// The replacement takes the old object's place, identifier and index.
	const int16_t replacement = make_object(20000, 20000, 55);
	const int16_t old_identifier = get_object_data(b)->identifier;
	// The contents of the replacement move into slot b and the replacement's own slot is freed.
	// Indexes and identifiers held elsewhere for b therefore stay valid, while b moves from the
	// list of cell (5, 5) to that of cell (39, 39).
	replace_object(b, replacement);
	EXPECT_EQ(get_object_data(replacement), nullptr);
	EXPECT_EQ(get_object_data(b)->identifier, old_identifier);
	EXPECT_EQ(get_object_data(b)->location.position.z, 55);
	EXPECT_EQ(cell_list(5, 5), (std::vector<int16_t>{copy}));
	EXPECT_EQ(cell_list(39, 39), (std::vector<int16_t>{b}));

	// An object not in the list is reported, and the list is left alone.
	disconnect_object_from_cell(copy, get_mesh_cell_index(get_mesh_cell(39, 39)), false);
	EXPECT_EQ(cell_list(39, 39), (std::vector<int16_t>{b}));
}

TEST_F(objects_test, objects_fall_bounce_and_come_to_rest)
{
	const int16_t index = make_object(10000, 10000, 600, NONE, {3, -2, 0});
	int bounces = 0;
	// The cap of 2000 ticks turns an object that never settles into a failed check after the loop
	// instead of an endless one.
	for (int tick = 0; tick < 2000 && !(get_object_data(index)->flags & _object_at_rest_flag); ++tick)
	{
		const world_vector3d before = get_object_data(index)->location.velocity;
		// Gravity is applied before the bounce, so the impact speed is the old vertical velocity
		// less 2. If k was -46, the object strikes at -48 and leaves at (48 x 128) >> 8 = 24.
		const int16_t falling = int16_t(before.k - 2); // gravity of the default definition
		const uint32_t result = move_object(index);
		const object_data *object = get_object_data(index);
		if (!(result & _object_struck_ground_flag))
		{
			EXPECT_GE(object->location.position.z, 0);
			continue;
		}
		++bounces;
		EXPECT_EQ(object->location.position.z, 0);
		if (object->flags & _object_at_rest_flag)
		{
			EXPECT_EQ(object->location.velocity.i, 0);
			EXPECT_EQ(object->location.velocity.k, 0);
			EXPECT_TRUE(object->flags & _object_on_ground_flag);
			// Rest is decided on the speeds left after the bounce, with a limit of 4 for their
			// sum. The shift rounds down, so a sideways -1 stays (-1 x 128) >> 8 = -1 and still
			// counts as 1. This checks one direction only; the test of speeds of 4 or less covers
			// both sides of the limit.
			EXPECT_LE(std::abs((before.i * 128) >> 8) + std::abs((before.j * 128) >> 8) + std::abs((-falling * 128) >> 8), 4);
		}
		else
		{
			EXPECT_EQ(object->location.velocity.k, (-falling * 128) >> 8) << "half the speed is kept, upward";
			EXPECT_EQ(object->location.velocity.i, (before.i * 128) >> 8);
		}
	}
	EXPECT_TRUE(get_object_data(index)->flags & _object_at_rest_flag);
	EXPECT_GE(bounces, 3);
}

TEST_F(objects_test, the_mesh_edge_turns_objects_back_992_units_inside)
{
	// The last valid coordinate is far - 1, so 992 units inside it is far - 993, against 992 on
	// the low side. The first case steps from 1000 to 980 and is put back on 992. The last steps
	// from far - 995 to far - 992, one unit too far, and is put on far - 993.
	const world_distance far = 64 * WORLD_ONE;
	struct
	{
		world_distance x, y;
		world_vector3d velocity;
		world_distance expected_x, expected_y;
		world_vector3d expected_velocity;
	} cases[] = {
		{1000, 5000, {-20, 0, 0}, 992, 5000, {20, 0, -2}},
		{far - 1000, 5000, {20, 0, 0}, far - 993, 5000, {-20, 0, -2}},
		{5000, 1000, {0, -9, 0}, 5000, 992, {0, 9, -2}},
		{5000, far - 995, {0, 3, 0}, 5000, far - 993, {0, -3, -2}},
	};
	for (const auto &c : cases)
	{
		// Starting at height 300 keeps the ground out of the single tick. The speed across the
		// edge is reversed in full, without elasticity, and the -2 in k is one tick of gravity.
		const int16_t index = make_object(c.x, c.y, 300, NONE, c.velocity);
		const uint32_t result = move_object(index);
		const object_data *object = get_object_data(index);
		EXPECT_TRUE(result & _object_struck_edge_of_mesh_flag);
		EXPECT_EQ(object->location.position.x, c.expected_x);
		EXPECT_EQ(object->location.position.y, c.expected_y);
		EXPECT_EQ(object->location.velocity.i, c.expected_velocity.i);
		EXPECT_EQ(object->location.velocity.j, c.expected_velocity.j);
		EXPECT_EQ(object->location.velocity.k, c.expected_velocity.k);
		delete_object(index);
	}
}

namespace {

// The hook is a plain function without a context argument, so each case passes its normal through
// this variable and must set it before calling move_object.
world_vector3d wall_normal;

// Reports a hit on every move, placed at the move's end point, whatever the object or its path.
// That leaves the normal and the elasticity as the only things that vary between cases.
bool hit_a_wall(int16_t, const world_point3d *, const world_point3d *p1, world_distance, world_point3d *hit, world_vector3d *normal)
{
	*hit = *p1;
	hit->z += 100; // above the ground
	*normal = wall_normal;
	return true;
}

} // namespace

// Normals have length 16384, so a small k means a nearly vertical wall. Such walls impose a least
// elasticity: 192 at k = 0 and 96 at |k| = 1024. It is a floor and not an addition, so 0 becomes
// 96 while 200 stays 200.
TEST_F(objects_test, steep_hits_raise_the_elasticity)
{
	object_hooks hooks{};
	hooks.object_hit_model = hit_a_wall;
	register_object_hooks(&hooks);
	struct
	{
		world_vector3d normal;
		int16_t elasticity, expected_elasticity;
	} cases[] = {
		{{16384, 0, 0}, 0, 192},
		{{16352, 0, 1024}, 0, 96},
		{{16352, 0, 1024}, 200, 200},
		{{0, 0, 16384}, 64, 64},
		{{16249, 0, 2100}, 64, 64}, // |k| above 2047: no raise
		{{16249, 0, -2100}, 64, 64},
		{{0, 0, -16384}, 64, 64},
	};
	for (const auto &c : cases)
	{
		object_definition definition = *get_default_object_definition();
		definition.elasticity = c.elasticity;
		// Without gravity the velocity that reaches the wall is exactly the incoming vector
		// reflected below, so the expected values need no correction.
		definition.gravity = 0;
		const int16_t index = make_object(10000, 10000, 400, add_definition(definition), {-100, 0, -10});
		wall_normal = c.normal;
		world_vector3d reflected;
		const world_vector3d incoming = {-100, 0, -10};
		reflect_vector(&incoming, &c.normal, &reflected);
		move_object(index);
		const object_data *object = get_object_data(index);
		// For the first case the wall turns i from -100 to 100, and (100 x 192) >> 8 leaves 75.
		EXPECT_EQ(object->location.velocity.i, (reflected.i * c.expected_elasticity) >> 8) << c.normal.k << " " << c.elasticity;
		EXPECT_EQ(object->location.velocity.k, (reflected.k * c.expected_elasticity) >> 8) << c.normal.k << " " << c.elasticity;
		delete_object(index);
	}
}

TEST_F(objects_test, constant_height_climbs_32_a_tick)
{
	object_definition hovering = *get_default_object_definition();
	hovering.flags |= _maintains_constant_height_above_ground_flag;
	const int16_t index = make_object(10000, 10000, 100, add_definition(hovering));
	// The height to keep is taken from the starting position, 100 above ground at 0.
	EXPECT_EQ(get_object_data(index)->desired_height_above_ground, 100);
	// The ground under the object rises 100 units.
	for (int32_t y = 18; y <= 21; ++y)
		for (int32_t x = 18; x <= 21; ++x) get_mesh_cell(x, y)->height = 100;
	std::vector<world_distance> heights;
	for (int tick = 0; tick < 5; ++tick)
	{
		move_object(index);
		heights.push_back(get_object_data(index)->location.position.z);
	}
	// The target is the new ground plus the kept height, 100 + 100 = 200. Three steps of 32 lead
	// from 100 to 196, and the last is cut to 4 so that the object does not overshoot.
	EXPECT_EQ(heights, (std::vector<world_distance>{132, 164, 196, 200, 200}));
	EXPECT_EQ(get_object_data(index)->location.velocity.k, 0) << "the vertical velocity is left alone";
}

TEST_F(objects_test, colliding_with_objects)
{
	object_definition solid = *get_default_object_definition();
	solid.flags |= _object_definition_is_solid_flag;
	solid.gravity = 0;
	const int16_t type = add_definition(solid);
	const int16_t post = make_object(10200, 10000, 0, type);
	get_object_data(post)->radius = 50;
	get_object_data(post)->height1 = 300;
	// make_object creates projectiles, and striking one refuses the move. The post has to be
	// scenery for the ball to be pushed out and bounced.
	get_object_data(post)->owner = _object_is_scenery;

	// A ball flying into the post is pushed out to the sum of the radii plus 32.
	const int16_t ball = make_object(10100, 10000, 100, type, {40, 0, 0});
	get_object_data(ball)->radius = 20;
	get_object_data(ball)->height1 = 40;
	const uint32_t result = move_object(ball);
	EXPECT_TRUE(result & _object_struck_object_flag);
	// The result packs the index of the struck object together with the flags, which is why a
	// later check masks it before comparing flags for equality.
	EXPECT_EQ(move_object_struck_object_index(result), post);
	const object_data *object = get_object_data(ball);
	EXPECT_EQ(object->location.position.x, 10200 - (50 + 20 + 32));
	EXPECT_EQ(object->location.position.y, 10000);
	EXPECT_LT(object->location.velocity.i, 0) << "bounced back";

	// Two objects struck at once refuse the move: it stays, on the surface, still.
	delete_object(ball);
	delete_object(post);
	const int16_t west = make_object(12100, 12000, 0, type), east = make_object(12300, 12000, 0, type);
	for (int16_t pillar : {west, east})
	{
		get_object_data(pillar)->radius = 60;
		get_object_data(pillar)->height1 = 300;
		get_object_data(pillar)->owner = _object_is_scenery;
	}
	// A step of 20 ends at 12200, 100 from both pillars and within the radii's 60 + 80 on each
	// side, so one move strikes both.
	const int16_t crowded = make_object(12180, 12000, 100, type, {20, 0, 5});
	get_object_data(crowded)->radius = 80;
	get_object_data(crowded)->height1 = 40;
	const uint32_t refused = move_object(crowded);
	EXPECT_TRUE(refused & _object_struck_objects_flag);
	EXPECT_EQ(get_object_data(crowded)->location.position.x, 12180);
	// A refused move keeps x and y but sets the object down on the ground, here from 100 to 0.
	EXPECT_EQ(get_object_data(crowded)->location.position.z, 0);
	EXPECT_EQ(get_object_data(crowded)->location.velocity.i, 0);
	EXPECT_EQ(get_object_data(crowded)->location.velocity.k, 0);

	// Striking a projectile refuses the move at once.
	get_object_data(east)->owner = _object_is_projectile;
	get_object_data(crowded)->location.velocity = {-5, 0, 0};
	// From here the step ends at 12325, 25 from east but 225 from west, beyond the reach of 140,
	// so east is the only object struck.
	get_object_data(crowded)->location.position = {12330, 12000, 100};
	const uint32_t stopped = move_object(crowded);
	EXPECT_EQ(stopped & MOVE_OBJECT_RESULT_FLAGS_MASK, _object_struck_object_flag);
	EXPECT_EQ(move_object_struck_object_index(stopped), east);
	EXPECT_EQ(get_object_data(crowded)->location.position.z, 0);
}

// Whether a moving object meets another at all: an object that can be
// accelerated always does; one that cannot does only at version 1500, or
// from 1301 on when it is a projectile that passes through its target.
TEST_F(objects_test, objects_that_cannot_be_accelerated_collide_only_as_the_version_and_projectile_allow)
{
	// Being static, the variable can be read by the lambda without a capture, and only a lambda
	// without captures converts to the plain function pointer of the hook.
	static bool passes = false;
	object_hooks asked{};
	asked.projectile_passes_through_target = [](int16_t) { return passes; };
	register_object_hooks(&asked);
	object_definition solid = *get_default_object_definition();
	solid.flags |= _object_definition_is_solid_flag;
	solid.gravity = 0;
	const int16_t type = add_definition(solid);
	const struct
	{
		bool cannot_be_accelerated;
		int8_t owner;
		bool passes_through;
		int16_t version;
		bool collides;
	} cases[] = {
		{false, _object_is_projectile, false, 1800, true},
		{false, _object_is_scenery, false, 1300, true},
		{true, _object_is_projectile, false, 1800, false},
		{true, _object_is_projectile, true, 1800, true},
		{true, _object_is_projectile, true, 1301, true},
		{true, _object_is_projectile, true, 1300, false},
		{true, _object_is_scenery, true, 1800, false},
		{true, _object_is_scenery, false, 1500, true},
		{true, _object_is_projectile, false, 1500, true},
	};
	for (const auto &c : cases)
	{
		set_current_game_play_version(c.version);
		passes = c.passes_through;
		const int16_t post = make_object(10200, 10000, 0, type);
		get_object_data(post)->radius = 50;
		get_object_data(post)->height1 = 300;
		get_object_data(post)->owner = _object_is_scenery;
		const int16_t ball = make_object(10100, 10000, 100, type, {40, 0, 0});
		object_data *object = get_object_data(ball);
		object->radius = 20;
		object->height1 = 40;
		object->owner = c.owner;
		// The flag goes on the ball, the object that moves. The post stays the same in all cases.
		if (c.cannot_be_accelerated) object->flags |= _object_cannot_be_accelerated_flag;
		const uint32_t result = move_object(ball);
		EXPECT_EQ((result & _object_struck_object_flag) != 0, c.collides)
			<< c.cannot_be_accelerated << " " << int(c.owner) << " " << c.passes_through << " " << c.version;
		// A collision puts the ball at 10098, the surface distance of the previous test. Otherwise
		// it passes into the post and completes its step, 10100 + 40.
		EXPECT_EQ(object->location.position.x, c.collides ? 10200 - (50 + 20 + 32) : 10140);
		delete_object(ball);
		delete_object(post);
	}
	// The version is global state and keeps its last value, so it is set back to 1800 for the code
	// that runs next.
	set_current_game_play_version(1800);
	register_object_hooks(nullptr);
}

// Each case strikes a new object once and checks the vitality, the reported damage, the flags and
// the number of random draws. The draws matter because one more or fewer shifts every later random
// result in the game.
TEST_F(objects_test, damage_rules)
{
	object_definition definition = *get_default_object_definition();
	definition.maximum_vitality = 1000;
	// Modifiers are in 256ths: 128 halves and 512 doubles. A kinetic hit of 20 becomes 10, which
	// does not exceed the minimum of 10 and is absorbed, while 400 becomes 200 and counts.
	definition.effect_modifiers[_effect_modifier_close_range_physical_damage] = 128;
	definition.effect_modifiers[_effect_modifier_explosive_damage] = 512;
	definition.minimum_damage = 10;
	const int16_t type = add_definition(definition);
	struct
	{
		int16_t type;
		uint16_t flags;
		int16_t damage;
		uint16_t absorbed_fraction;
		// The reported amount is cut for damage but not for healing. An explosion of 600 against a
		// vitality of 500 reports 500, while healing of -150 at 900 reports -150 although only 100
		// fit below the maximum.
		int16_t vitality_before, expected_vitality, expected_maximum, expected_dealt;
		uint16_t expected_flags;
		bool destroyed;
		int expected_draws;
		const char *what;
	} cases[] = {
		{_damage_kinetic, 0, 1, 0, 1000, 1000, 1000, 0, _object_damage_absorbed_flag, false, 1, "0 after the modifier is absorbed"},
		{_damage_kinetic, 0, 20, 0, 1000, 1000, 1000, 0, _object_damage_absorbed_flag, false, 1, "10 is at the minimum"},
		{_damage_kinetic, 0, 400, 0, 1000, 800, 1000, 200, 0, false, 1, "close range halves"},
		{_damage_kinetic, 0, 400, 65535, 1000, 1000, 1000, 0, _object_damage_absorbed_flag, false, 1, "absorbed by the draw"},
		{_damage_explosion, 0, 300, 65535, 1000, 400, 1000, 600, 0, false, 0, "explosions double, no draw"},
		{_damage_explosion, 0, 300, 0, 500, 0, 1000, 500, 0, true, 0, "dealt is at most the vitality; destroyed"},
		{_damage_healing, 0, -300, 0, 900, 1000, 1000, -150, 0, false, 1, "healing stops at the maximum"},
		{_damage_magical, _damage_cannot_be_healed_flag | _damage_can_stun_flag, 100, 0, 1000, 900, 900, 100, _object_damage_can_stun_flag, false,
			0, "unhealable damage lowers the maximum"},
		{_damage_charm, _damage_can_cause_confusion_flag, 50, 0, 1000, 1000, 1000, 0,
			_object_damage_absorbed_flag | _object_damage_confused_flag | _object_damage_charmed_flag, false, 0, "charm does no damage"},
	};
	for (const auto &c : cases)
	{
		const int16_t index = make_object(6000, 6000, 0, type);
		get_object_data(index)->vitality = c.vitality_before;
		damage_definition damage{};
		damage.type = c.type;
		damage.flags = c.flags;
		const uint32_t seed = get_random_seed();
		// Both outputs start with values that no case expects, so a case expecting 0 fails if
		// damage_object does not write them.
		uint16_t flags = 0xffff;
		int16_t dealt = 12345;
		const bool destroyed = damage_object(index, &damage, c.damage, c.absorbed_fraction, &flags, &dealt);
		const uint32_t after = get_random_seed();
		// Rewinds to the seed from before the hit and makes the expected number of draws. Reaching
		// the same seed as damage_object did proves that it drew exactly that often, so `after`
		// has to be read before this line.
		set_random_seed(seed);
		for (int draw = 0; draw < c.expected_draws; ++draw) vael_random();
		EXPECT_EQ(get_random_seed(), after) << c.what;
		const object_data *object = get_object_data(index);
		EXPECT_EQ(object->vitality, c.expected_vitality) << c.what;
		EXPECT_EQ(object->maximum_vitality, c.expected_maximum) << c.what;
		EXPECT_EQ(dealt, c.expected_dealt) << c.what;
		EXPECT_EQ(flags, c.expected_flags) << c.what;
		EXPECT_EQ(destroyed, c.destroyed) << c.what;
		// damage_object only reports that the object is destroyed. The object still exists after a
		// fatal hit, as the reads above rely on, and the caller deletes it.
		delete_object(index);
	}
}

TEST_F(objects_test, capacity_follows_the_game_play_version)
{
	set_current_game_play_version(1300);
	// The objects are initialized again after each change of version so that the array takes the
	// capacity of that version. SetUp has already prepared it once.
	initialize_objects_for_new_map();
	int16_t made = 0;
	while (make_object(5000, 5000, 0) != NONE && made < MAXIMUM_OBJECTS_PER_MAP) ++made;
	EXPECT_EQ(made, MAXIMUM_OBJECTS_PER_MAP_13);
	// Duplicating needs a free slot as well, so it fails in a full array just as new_object does.
	EXPECT_EQ(duplicate_object(0), NONE);
	set_current_game_play_version(1800);
	initialize_objects_for_new_map();
	EXPECT_EQ(get_object_count(), 0);
	EXPECT_EQ(get_object_data(0), nullptr);
}

// The inline lookup tests only the count: it must agree with the array's
// own lookup over every slot of the capacity as objects come and go (a slot
// freed at the top lowers the count), and yield none for a bad index, a slot
// at or past the count, and once the map has ended (the records still there).
TEST_F(objects_test, the_object_lookup_agrees_with_the_array_over_every_slot)
{
	datum_globals *array = get_object_data_array();
	auto agrees_everywhere = [&](const char *when) {
		// Runs over the whole capacity and not just the count, so that slots past the count are
		// compared too.
		for (int16_t index = 0; index < array->maximum_count; ++index)
		{
			// A failed ASSERT_EQ leaves only the lambda, so the test goes on to its next stage
			// after the first slot that differs.
			ASSERT_EQ(get_object_data(index), try_and_get_datum(array, index)) << when << " slot " << index;
		}
	};
	agrees_everywhere("empty");
	const int16_t a = make_object(5000, 5000, 0), b = make_object(6000, 5000, 0), c = make_object(7000, 5000, 0);
	ASSERT_TRUE(a < b && b < c);
	const int16_t d = duplicate_object(c);
	ASSERT_GT(d, c);
	agrees_everywhere("made");
	delete_object(b);
	agrees_everywhere("a middle slot freed");
	delete_object(d);
	// Freeing b in the middle left the count alone, since c and d lay above it. Freeing d at the
	// top brings it down to just past c.
	ASSERT_EQ(get_object_count(), c + 1);
	agrees_everywhere("the top slot freed");
	replace_object(a, c);
	// Replacing a with c frees slot c. Slot b below it is already free, so the count drops past
	// both and ends just after a.
	ASSERT_EQ(get_object_count(), a + 1);
	agrees_everywhere("replaced");
	EXPECT_EQ(make_object(5000, 6000, 0), b) << "the lowest free slot";
	agrees_everywhere("made again");

	const struct
	{
		int16_t index;
		bool found;
	} cases[] = {{a, true}, {b, true}, {c, false}, {d, false}, {NONE, false}, {INT16_MIN, false},
		{get_object_count(), false}, {MAXIMUM_OBJECTS_PER_MAP, false}, {INT16_MAX, false}};
	for (const auto &k : cases) EXPECT_EQ(get_object_data(k.index) != nullptr, k.found) << k.index;
	// The objects b and a are still live here, so a lookup that looked at the records alone would
	// find them. The objects are then initialized again so that TearDown has a map's objects to
	// dispose of.
	dispose_objects_from_old_map();
	for (int16_t index : {a, b}) EXPECT_EQ(get_object_data(index), nullptr) << index;
	initialize_objects_for_new_map();
	agrees_everywhere("a new map");
}

TEST_F(objects_test, the_digest_follows_objects_but_not_selection)
{
	const int16_t index = make_object(7000, 7000, 300);
	const uint64_t before = compute_world_digest();
	get_object_data(index)->flags |= _object_is_selected_flag | _object_is_attack_highlighted_flag;
	EXPECT_EQ(compute_world_digest(), before) << "selection is this machine's";
	move_object(index);
	const uint64_t moved = compute_world_digest();
	EXPECT_NE(moved, before);
	// Cell (1, 1) is far from the object, which stands in cell (13, 13), so only the mesh can
	// account for the changed digest.
	get_mesh_cell(1, 1)->height = 9;
	EXPECT_NE(compute_world_digest(), moved) << "mesh heights are part of the world";
}

TEST_F(objects_test, looking_ahead_and_finding_by_identifier)
{
	object_definition solid = *get_default_object_definition();
	solid.flags |= _object_definition_is_solid_flag;
	const int16_t type = add_definition(solid);
	// The origin lies in cell 19 along x. The objects near and far both stand in cell 20 and
	// behind in cell 18, all within the cells searched.
	const int16_t near = make_object(10500, 10000, 0, type), far = make_object(10750, 10040, 0, type), behind = make_object(9600, 10000, 0, type);
	const int16_t high = make_object(10300, 10000, 2000, type);
	for (int16_t index : {near, far, behind, high})
	{
		get_object_data(index)->radius = 40;
		get_object_data(index)->height1 = 200;
	}
	const world_point3d origin = {10000, 10000, 50};
	EXPECT_EQ(nearest_obstruction(NONE, &origin, 0, 0, 20), near) << "the high one is above the ray, the other behind";
	EXPECT_EQ(nearest_obstruction(near, &origin, 0, 0, 20), far) << "the transparent object is looked through";
	EXPECT_EQ(nearest_obstruction(NONE, &origin, HALF_CIRCLE, 0, 20), behind);
	EXPECT_EQ(nearest_obstruction(NONE, &origin, QUARTER_CIRCLE, 0, 20), NONE);
	// The object is unlinked while its position still names the cell that lists it, then moved,
	// then linked again. Its new x of 11000 lies in cell 21, two away from the origin's.
	disconnect_object_from_mesh(far);
	get_object_data(far)->location.position.x = 11000;
	reconnect_object_to_mesh(far);
	EXPECT_EQ(nearest_obstruction(near, &origin, 0, 0, 20), NONE) << "only the 3 x 3 cells around the origin are searched";

	// Identifiers of a new map run -32768, 32767, 32766 and so on, so 12345 belongs to none of
	// these four objects. It stands in the middle to show that the found indexes are packed
	// together, with near moving up to entry 1.
	const int16_t identifiers[3] = {get_object_data(far)->identifier, 12345, get_object_data(near)->identifier};
	int16_t indexes[3] = {NONE, NONE, NONE};
	EXPECT_EQ(object_identifiers_to_object_indexes(identifiers, indexes, 3), 2) << "the unknown identifier leaves no entry";
	EXPECT_EQ(indexes[0], far);
	EXPECT_EQ(indexes[1], near);
}

// The limit applies to the sum of the three speeds: 1 + 1 + 2 = 4 comes to rest, while 2 + 0 + 3 =
// 5 bounces on. Full elasticity and no gravity make the speeds after the bounce equal to those
// given.
TEST_F(objects_test, a_ground_hit_leaving_a_speed_of_4_or_less_comes_to_rest)
{
	object_definition definition = *get_default_object_definition();
	definition.elasticity = 256; // the bounce keeps the whole speed
	definition.gravity = 0;
	const int16_t type = add_definition(definition);
	struct
	{
		world_vector3d velocity;
		bool at_rest;
	} cases[] = {
		{{0, 0, -4}, true},
		{{1, -1, -2}, true},
		{{0, 0, -5}, false},
		{{2, 0, -3}, false},
	};
	for (const auto &c : cases)
	{
		// Starting one unit above the ground, even the slowest fall of 2 passes below 0 in the
		// first tick, so every case strikes the ground.
		const int16_t index = make_object(10000, 10000, 1, type, c.velocity);
		EXPECT_TRUE(move_object(index) & _object_struck_ground_flag);
		const object_data *object = get_object_data(index);
		EXPECT_EQ((object->flags & _object_at_rest_flag) != 0, c.at_rest) << c.velocity.i << "," << c.velocity.j << "," << c.velocity.k;
		if (c.at_rest) EXPECT_EQ(object->location.velocity.k, 0);
		else EXPECT_EQ(object->location.velocity.k, -c.velocity.k);
		delete_object(index);
	}
}
