// Damage on a generated map: the amount and push of one hit, radius damage
// with its falloff and exclusions, explosions (timing, capacity, the 88
// references), the walk rule under strikes that kill, spawn and explode, and
// the explosions' share of the digest.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "projectile_test_support.h"

namespace {

class damage_test : public projectile_world_test
{
protected:
	static damage_definition hit(int16_t lower, uint16_t flags = 0, int16_t type = _damage_explosion)
	{
		damage_definition definition{};
		definition.type = type;
		definition.flags = flags;
		definition.damage_lower_bound = lower;
		return definition;
	}

	static damage_data at(world_point3d epicenter)
	{
		damage_data data{};
		data.owner_unit_index = data.owner_monster_index = data.owner_monster_identifier = NONE;
		data.detonation_projectile_group_type = NONE;
		data.epicenter = epicenter;
		return data;
	}

	static std::map<int16_t, int> hits_by_unit(void)
	{
		std::map<int16_t, int> counts;
		for (const recorded_hit &h : hits) ++counts[h.monster_index];
		return counts;
	}
};

} // namespace

TEST_F(damage_test, one_hit_turns_the_definition_into_an_amount_and_a_push)
{
	const int16_t unit = add_unit(8000, 8000);
	const int16_t object = units[size_t(unit)].object_index;
	struct row
	{
		const char *name;
		int16_t version;
		damage_definition definition;
		int16_t scale;
		world_vector3d vector;
		float mana_proportion;
		int16_t damage, velocity;
	};
	const auto with = [](damage_definition d, int16_t to_velocity) { return (d.damage_to_velocity = to_velocity, d); };
	const row rows[] = {
		{"100 at full scale, damage_to_velocity 4096 (1/16 in 8.8 x 16): velocity 100", 1800, with(hit(100), 4096), 256, {}, 0, 100, 100},
		{"the push is capped at 256", 1800, with(hit(100), 16384), 256, {}, 0, 100, 256},
		{"the falloff scales the amount", 1800, with(hit(200), 256), 128, {}, 0, 100, 6},
		{"instantaneous damage has no push", 1800, with(hit(100, _damage_instantaneous_flag), 16384), 256, {}, 0, 100, -77},
		{"proportional to velocity: the vector's magnitude times the scale", 1800,
			with(hit(64, _damage_proportional_to_velocity_flag), 0), 256, {300, 400, 0}, 0, 125, 0},
		{"the mana proportion multiplies a non-zero amount", 1800, hit(200), 256, {}, 0.25f, 50, 0},
		{"no mana proportion before 1301", 1300, hit(200), 256, {}, 0.25f, 200, 0},
		{"a product with bit 23 set is 0 at 1300", 1300, hit(32767), 512, {}, 0, 0, 0},
		{"and wraps to 16 bits after", 1301, hit(32767), 512, {}, 0, -2, 0},
	};
	for (const row &r : rows)
	{
		SCOPED_TRACE(r.name);
		set_current_game_play_version(r.version);
		hits.clear();
		damage_data data = at({8000, 8000, 0});
		data.scale = r.scale;
		data.vector = r.vector;
		data.mana_proportion = r.mana_proportion;
		data.velocity = -77;
		accelerate_object(object, &r.definition, &data);
		EXPECT_EQ(data.damage, r.damage);
		EXPECT_EQ(data.velocity, r.velocity);
		ASSERT_EQ(hits.size(), 1u);
		EXPECT_EQ(hits[0].monster_index, unit);
	}

	// The random part: (delta x a draw) >> 16, drawn only for a positive delta.
	set_current_game_play_version(1800);
	damage_definition random_amount = hit(10);
	random_amount.damage_delta = 1000;
	set_random_seed(77);
	const uint16_t draw = vael_random();
	set_random_seed(77);
	damage_data data = at({8000, 8000, 0});
	data.scale = 256;
	accelerate_object(object, &random_amount, &data);
	EXPECT_EQ(data.damage, 10 + ((1000 * draw) >> 16));

	// Units may be spared by the definition.
	hits.clear();
	damage_definition spares = hit(10, _damage_does_not_effect_monsters_flag);
	accelerate_object(object, &spares, &data);
	EXPECT_TRUE(hits.empty());
}

TEST_F(damage_test, radius_damage_falls_off_with_distance_and_keeps_its_exclusions)
{
	// r = 1000: at the epicentre 256, at 750 256 - 144 = 112, at 999 about 64.
	const world_point3d epicenter = {16000, 16000, 0};
	const int16_t center = add_unit(16000, 16000);
	const int16_t three_quarters = add_unit(16750, 16000);
	const int16_t edge = add_unit(16000, 16999);
	const int16_t outside = add_unit(15000, 16000);
	const int16_t invisible = add_unit(16100, 16000);
	get_object_data(units[size_t(invisible)].object_index)->flags |= _object_is_invisible_flag;
	const int16_t owner = add_unit(16000, 16100);
	const int16_t immovable = add_unit(16200, 16000);
	get_object_data(units[size_t(immovable)].object_index)->flags |= _object_cannot_be_accelerated_flag;

	damage_definition definition = hit(256, _damage_instantaneous_flag | _damage_cannot_hurt_owner_flag);
	definition.radius_lower_bound = 1000;
	damage_data data = at(epicenter);
	data.owner_monster_index = owner;
	data.owner_monster_identifier = units[size_t(owner)].identifier;
	cause_damage(NONE, &definition, &data);

	std::map<int16_t, int16_t> scales;
	for (const recorded_hit &h : hits) scales[h.monster_index] = h.scale;
	EXPECT_EQ(scales.size(), 3u) << "the unit outside, the invisible one, the owner and the one that cannot be moved are left alone";
	EXPECT_EQ(scales[center], 256);
	EXPECT_EQ(scales[three_quarters], 112);
	EXPECT_EQ(scales[edge], 256 - (999 - 999 / 4) * 256 / 1000);
	EXPECT_FALSE(scales.count(outside) || scales.count(invisible) || scales.count(owner) || scales.count(immovable));

	// The owner is spared only while it is the same unit (index and identifier).
	hits.clear();
	data.owner_monster_identifier = int16_t(units[size_t(owner)].identifier + 1);
	cause_damage(NONE, &definition, &data);
	EXPECT_EQ(hits_by_unit().count(owner), 1u);

	// Gas reaches units only; other owner kinds of the reach are struck.
	new_object_data scenery{};
	scenery.owner = _object_is_scenery;
	scenery.type = NONE;
	scenery.scale = 256;
	scenery.location.position = {16050, 16050, 0};
	scenery.collection_index = 3;
	const int16_t scenery_object = new_object(&scenery);
	int scenery_hits = 0;
	static int *scenery_counter;
	scenery_counter = &scenery_hits;
	damage_hooks counting{};
	counting.accelerate_scenery = [](int16_t, const damage_definition *, damage_data *) { return ++*scenery_counter, false; };
	register_damage_hooks(&counting);
	damage_definition gas = definition;
	gas.type = _damage_gas;
	cause_damage(NONE, &gas, &data);
	EXPECT_EQ(scenery_hits, 0);
	cause_damage(NONE, &definition, &data);
	EXPECT_EQ(scenery_hits, 1);
	delete_object(scenery_object);
}

TEST_F(damage_test, a_fire_hit_on_a_flag_object_does_nothing_from_1301_and_1401)
{
	new_object_data flag{};
	flag.owner = _object_is_flag;
	flag.type = NONE;
	flag.scale = 256;
	flag.location.position = {9000, 9000, 0};
	flag.collection_index = 3;
	new_object(&flag);
	static int flag_hits;
	flag_hits = 0;
	damage_hooks counting{};
	counting.accelerate_flag = [](int16_t, const damage_definition *, damage_data *) { return ++flag_hits, false; };
	register_damage_hooks(&counting);

	struct row
	{
		int16_t version;
		uint16_t flags;
		int expected;
	};
	const row rows[] = {{1300, _damage_instantaneous_flag, 1}, {1301, _damage_instantaneous_flag, 0}, {1400, _damage_area_of_effect_flag, 1},
		{1401, _damage_area_of_effect_flag, 0}};
	for (const row &r : rows)
	{
		SCOPED_TRACE(testing::Message() << "version " << r.version);
		set_current_game_play_version(r.version);
		initialize_explosions_for_new_map();
		flag_hits = 0;
		damage_definition fire = hit(100, r.flags, _damage_fire);
		fire.radius_lower_bound = 500;
		fire.rate_of_expansion = 500;
		damage_data data = at({9000, 9000, 0});
		cause_damage(NONE, &fire, &data);
		update_explosions();
		EXPECT_EQ(flag_hits, r.expected);
	}
}

TEST_F(damage_test, an_explosion_strikes_when_its_front_arrives_and_ends_at_its_radius)
{
	// Rate 64, radius 512, a unit 300 away: struck on the fifth tick
	// (front 320), deleted after the eighth (front 512).
	const int16_t unit = add_unit(20300, 20000);
	damage_definition definition = hit(100, _damage_area_of_effect_flag);
	definition.radius_lower_bound = 512;
	definition.rate_of_expansion = 64;
	damage_data data = at({20000, 20000, 0});
	cause_damage(NONE, &definition, &data);
	ASSERT_EQ(get_explosion_data_array()->total_count, 1);
	ASSERT_EQ(get_explosion_data(0)->object_reference_count, 1);
	EXPECT_EQ(get_explosion_data(0)->object_references[0].radius, 300);
	for (int t = 1; t <= 8; ++t)
	{
		update_explosions();
		EXPECT_EQ(hits.size(), t >= 5 ? 1u : 0u) << "tick " << t;
		EXPECT_EQ(get_explosion_data(0) != nullptr, t < 8) << "tick " << t;
	}
	ASSERT_EQ(hits.size(), 1u);
	EXPECT_EQ(hits[0].monster_index, unit);
	EXPECT_EQ(hits[0].scale, 256 - (300 - 300 / 4) * 256 / 512);

	// A zero radius is deleted on its first tick, striking nothing.
	definition.radius_lower_bound = 0;
	cause_damage(NONE, &definition, &data);
	update_explosions();
	EXPECT_EQ(get_explosion_data_array()->total_count, 0);
	EXPECT_EQ(hits.size(), 1u);
}

TEST_F(damage_test, a_full_array_gives_way_to_the_explosion_closest_to_finishing)
{
	struct row
	{
		int16_t version, capacity;
	};
	for (const row r : {row{1300, 16}, row{1710, 24}, row{1711, 64}, row{1800, 64}})
	{
		SCOPED_TRACE(testing::Message() << "version " << r.version);
		set_current_game_play_version(r.version);
		initialize_explosions_for_new_map();
		damage_definition definition = hit(100, _damage_area_of_effect_flag);
		definition.radius_lower_bound = 4000;
		definition.rate_of_expansion = 100;
		damage_data data = at({5000, 5000, 0});
		for (int16_t n = 0; n < r.capacity; ++n) cause_damage(NONE, &definition, &data);
		EXPECT_EQ(get_explosion_data_array()->total_count, r.capacity);
		// Advance each a different distance: slot 5 is the furthest through
		// its expansion; slot 9 as far (ties keep the first).
		for (int16_t index = 0; index < r.capacity; ++index) get_explosion_data(index)->current_radius = 100 + index;
		get_explosion_data(5)->current_radius = 3000;
		get_explosion_data(9)->current_radius = 3000;
		const int16_t replaced = get_explosion_data(5)->identifier;
		cause_damage(NONE, &definition, &data);
		EXPECT_EQ(get_explosion_data_array()->total_count, r.capacity);
		ASSERT_NE(get_explosion_data(5), nullptr);
		EXPECT_NE(get_explosion_data(5)->identifier, replaced) << "the new explosion took the slot it freed";
		EXPECT_EQ(get_explosion_data(5)->current_radius, 0);
		EXPECT_EQ(get_explosion_data(9)->current_radius, 3000);
	}
}

TEST_F(damage_test, objects_that_must_be_included_take_the_places_of_others_past_88)
{
	// 100 units in one cell's reach, in list order (the head of the list is
	// the last made); every tenth must be included.
	std::vector<int16_t> made;
	for (int16_t n = 0; n < 100; ++n)
	{
		made.push_back(add_unit(30000 + n, 30000));
		if (n % 10 == 0) get_object_data(units.back().object_index)->flags |= _object_must_be_included_in_explosions_flag;
	}
	damage_definition definition = hit(100, _damage_area_of_effect_flag);
	definition.radius_lower_bound = 400;
	damage_data data = at({30000, 30000, 0});
	cause_damage(NONE, &definition, &data);
	const explosion_data *explosion = get_explosion_data(0);
	ASSERT_NE(explosion, nullptr);
	ASSERT_EQ(explosion->object_reference_count, MAXIMUM_OBJECT_REFERENCES_PER_EXPLOSION);
	// The list runs from unit 99 down: units 99..12 fill the 88 places; of
	// the rest, 10 and 0 must be included and overwrite the first two places
	// not holding an object that must be included (99 and 98).
	std::vector<int16_t> referenced;
	for (int16_t i = 0; i < explosion->object_reference_count; ++i)
	{
		referenced.push_back(get_object_data(explosion->object_references[i].object_index)->owner_index);
	}
	EXPECT_EQ(referenced[0], 10);
	EXPECT_EQ(referenced[1], 0);
	EXPECT_EQ(referenced[2], 97);
	EXPECT_EQ(std::count(referenced.begin(), referenced.end(), 90), 1) << "an object that must be included keeps its place";
	EXPECT_EQ(std::count(referenced.begin(), referenced.end(), 11), 0) << "others past 88 are left out";
}

// The walk rule: strikes that kill, spawn and explode while the cells and
// the explosions are walked.
TEST_F(damage_test, a_strike_that_kills_spawns_and_explodes_skips_repeats_and_frees_nothing)
{
	// Six units in two cells (lists run from the last made: 3 2 1 0, then
	// 5 4); striking unit 1 kills unit 0 (after it in the list), spawns a
	// unit in the window (it may take unit 0's object slot) and starts an
	// explosion.
	for (world_distance x : {20000, 20100, 20200, 20300, 20600, 20700}) add_unit(x, 20000);
	static bool struck_back;
	struck_back = false;
	on_hit = [](int16_t monster_index) {
		if (monster_index != 1 || struck_back) return;
		struck_back = true;
		kill_unit(0);
		add_unit(20150, 20000);
		damage_definition boom = hit(50, _damage_area_of_effect_flag);
		boom.radius_lower_bound = 2000;
		boom.rate_of_expansion = 4000;
		damage_data data = at({20000, 20000, 0});
		cause_damage(NONE, &boom, &data);
	};
	damage_definition definition = hit(1, _damage_instantaneous_flag);
	definition.radius_lower_bound = 1000;
	damage_data data = at({20300, 20000, 0});
	cause_damage(NONE, &definition, &data);

	std::map<int16_t, int> counts = hits_by_unit();
	EXPECT_EQ(counts, (std::map<int16_t, int>{{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}}))
		<< "every unit that lived at its turn struck once; the killed one and the new one not";
	ASSERT_EQ(get_explosion_data_array()->total_count, 1);

	// The explosion walk: its first strike fills the array, and the new
	// explosion that does not fit replaces the striking one (the furthest
	// through its expansion), which stops there.
	hits.clear();
	on_hit = [](int16_t) {
		on_hit = nullptr;
		damage_definition boom = hit(50, _damage_area_of_effect_flag);
		boom.radius_lower_bound = 2000;
		boom.rate_of_expansion = 1;
		damage_data data = at({5000, 5000, 0});
		while (get_explosion_data_array()->total_count < get_explosion_data_array()->maximum_count) cause_damage(NONE, &boom, &data);
		cause_damage(NONE, &boom, &data);
	};
	const int16_t first_identifier = get_explosion_data(0)->identifier;
	update_explosions();
	EXPECT_EQ(hits.size(), 1u) << "the explosion stopped after its first strike";
	ASSERT_NE(get_explosion_data(0), nullptr);
	EXPECT_NE(get_explosion_data(0)->identifier, first_identifier);
	// The walk is live: what the strike made in the slot already walked waits
	// for the next tick, what it made in later slots grows in this one.
	EXPECT_EQ(get_explosion_data(0)->current_radius, 0);
	for (int16_t index = 1; index < get_explosion_data_array()->count; ++index)
	{
		const explosion_data *explosion = get_explosion_data(index);
		EXPECT_TRUE(!explosion || explosion->current_radius == 1) << "made during the update in a later slot: grown once, slot " << index;
	}
}

TEST_F(damage_test, a_dying_unit_leaves_the_explosions_it_owns_from_1601)
{
	damage_definition definition = hit(100, _damage_area_of_effect_flag);
	definition.radius_lower_bound = 100;
	for (int16_t version : {1600, 1601})
	{
		set_current_game_play_version(version);
		initialize_explosions_for_new_map();
		damage_data data = at({5000, 5000, 0});
		data.owner_monster_index = 3;
		data.owner_monster_identifier = 103;
		cause_damage(NONE, &definition, &data);
		orphan_monster_explosions(3, 3);
		EXPECT_EQ(get_explosion_data(0)->damage.owner_monster_index, version == 1600 ? 3 : NONE);
		EXPECT_EQ(get_explosion_data(0)->damage.owner_monster_identifier, version == 1600 ? 103 : NONE);
	}
}

TEST_F(damage_test, explosions_are_part_of_the_world_digest)
{
	const uint64_t empty = compute_world_digest();
	damage_definition definition = hit(100, _damage_area_of_effect_flag);
	definition.radius_lower_bound = 600;
	definition.rate_of_expansion = 10;
	damage_data data = at({5000, 5000, 0});
	cause_damage(NONE, &definition, &data);
	const uint64_t one = compute_world_digest();
	EXPECT_NE(one, empty);
	update_explosions();
	EXPECT_NE(compute_world_digest(), one) << "the front's growth";
}
