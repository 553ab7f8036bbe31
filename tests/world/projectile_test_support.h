// For the tests of projectiles, damage and lightning: a flat generated map
// (64 x 64 cells at height 0) with objects, projectiles, explosions and
// lightning set up, definitions added in place (their run-time indexes set
// by the test as loading would set them), and stand-ins for the units the
// world reaches only through hooks: a "unit" is an object of owner kind unit
// whose owner index is its slot in `units`, and its reaction to a hit (the
// units' accelerate_monster, built later) is recorded and applied to its
// vitality with damage_object.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "damage.h"
#include "data_arrays.h"
#include "definitions.h"
#include "game.h"
#include "lightning.h"
#include "markers.h"
#include "mesh_test_support.h"
#include "objects.h"
#include "projectiles.h"
#include "services_shell.h"
#include "world_digest.h"

struct test_unit
{
	int16_t object_index = NONE;
	int16_t identifier = 0;
	int16_t unit_type = 0;
	int16_t mana = 0, maximum_mana = 0;
	uint16_t origin_flags = 0;
	bool alive = false;
};

struct recorded_hit
{
	int16_t monster_index;
	int16_t damage;
	int16_t scale;
	int16_t velocity;
	int16_t owner_monster_index;
	world_point3d epicenter;
};

class projectile_world_test : public generated_mesh_test
{
protected:
	static inline std::vector<test_unit> units;
	static inline std::vector<recorded_hit> hits;
	static inline std::vector<std::string> console;
	static inline std::vector<int16_t> revealed;
	// Called after a unit is hit, before the hit returns (tests that strike
	// back during a walk set it).
	static inline void (*on_hit)(int16_t monster_index) = nullptr;

	void SetUp() override
	{
		generated_mesh_test::SetUp();
		static bool ready = false;
		if (!ready)
		{
			preinitialize_definitions();
			initialize_objects();
			initialize_markers();
			register_hooks();
			initialize_projectiles();
			initialize_explosions();
			initialize_lightning();
			ASSERT_TRUE(initialize_game_data());
			ready = true;
		}
		install_flat(2, 2);
		initialize_objects_for_new_map();
		initialize_projectiles_for_new_map();
		initialize_explosions_for_new_map();
		initialize_lightning_for_new_map();
		game->game_time = 0;
		game->option_flags = 0;
		game->difficulty_level = 2;
		units.clear();
		hits.clear();
		console.clear();
		revealed.clear();
		on_hit = nullptr;
		set_random_seed(4321);
	}

	void TearDown() override
	{
		dispose_lightning_from_old_map();
		dispose_explosions_from_old_map();
		dispose_projectiles_from_old_map();
		dispose_objects_from_old_map();
		generated_mesh_test::TearDown();
	}

	static void register_hooks(void)
	{
		projectile_unit_hooks unit_hooks{};
		unit_hooks.get_monster_info = [](int16_t monster_index, projectile_monster_info *info) {
			if (monster_index < 0 || size_t(monster_index) >= units.size() || !units[size_t(monster_index)].alive) return false;
			const test_unit &unit = units[size_t(monster_index)];
			*info = projectile_monster_info{unit.identifier, unit.unit_type, unit.object_index, unit.mana, unit.maximum_mana, unit.origin_flags};
			return true;
		};
		unit_hooks.set_monster_mana = [](int16_t monster_index, int16_t mana) { units[size_t(monster_index)].mana = mana; };
		unit_hooks.make_monster_visible = [](int16_t monster_index) { revealed.push_back(monster_index); };
		register_projectile_unit_hooks(&unit_hooks);

		damage_hooks damage{};
		damage.accelerate_monster = [](const damage_definition *definition, damage_data *data, int16_t monster_index) {
			hits.push_back({monster_index, data->damage, data->scale, data->velocity, data->owner_monster_index, data->epicenter});
			const test_unit &unit = units[size_t(monster_index)];
			const bool destroyed = damage_object(unit.object_index, definition, data->damage, 0, nullptr, nullptr);
			if (on_hit) on_hit(monster_index);
			return destroyed;
		};
		damage.monster_identifier = [](int16_t monster_index) {
			return monster_index >= 0 && size_t(monster_index) < units.size() ? units[size_t(monster_index)].identifier : int16_t(NONE);
		};
		register_damage_hooks(&damage);

		shell_services shell{};
		shell.console_line = [](bool, const char *text) { console.push_back(text); };
		register_shell_services(&shell);
	}

	// A unit stand-in at a point: a solid object of owner kind unit.
	static int16_t add_unit(world_distance x, world_distance y, world_distance z = 0, int16_t object_type = NONE)
	{
		const int16_t monster_index = int16_t(units.size());
		new_object_data data{};
		data.type = object_type;
		data.owner = _object_is_monster;
		data.owner_index = monster_index;
		data.scale = 256;
		data.location.position = {x, y, z};
		data.collection_index = 3; // not loaded: visible, no shape
		const int16_t object_index = new_object(&data);
		object_data *object = get_object_data(object_index);
		object->flags |= _object_is_solid_flag;
		object->radius = 40;
		object->height1 = 100;
		test_unit unit;
		unit.object_index = object_index;
		unit.identifier = int16_t(100 + monster_index);
		unit.unit_type = int16_t(10 + monster_index);
		unit.alive = true;
		units.push_back(unit);
		return monster_index;
	}

	static void kill_unit(int16_t monster_index)
	{
		test_unit &unit = units[size_t(monster_index)];
		if (!unit.alive) return;
		unit.alive = false;
		delete_object(unit.object_index);
		orphan_monster_projectiles(monster_index, 3);
		orphan_monster_explosions(monster_index, 3);
	}

	// Appends a record as loaded: looked up by its tag, never postprocessed again.
	static int16_t add_loaded(definition_globals *definitions, tag base, const void *record)
	{
		const int16_t index = new_definition(definitions, base + definitions->count, record);
		if (index != NONE) definitions->flags[index] |= _definition_postprocessed_flag;
		return index;
	}

	static int16_t add_object_definition(const object_definition &definition)
	{
		return add_loaded(get_object_definitions(), make_tag("ob00"), &definition);
	}

	// A projectile definition as loading leaves it: a fresh object
	// definition (no gravity unless given), no collection.
	static projectile_definition plain_projectile(int16_t gravity = 0)
	{
		projectile_definition definition = *get_default_projectile_definition();
		object_definition object = *get_default_object_definition();
		object.gravity = gravity;
		definition.object_type = add_object_definition(object);
		definition.damage.flags |= _damage_is_long_range_flag;
		return definition;
	}

	static int16_t add_projectile_definition(const projectile_definition &definition)
	{
		return add_loaded(get_projectile_definitions(), make_tag("pr00"), &definition);
	}

	static int16_t add_group_definition(const projectile_group_definition &definition)
	{
		return add_loaded(get_projectile_group_definitions(), make_tag("gr00"), &definition);
	}

	static int16_t add_lightning_definition(const lightning_definition &definition)
	{
		return add_loaded(get_lightning_definitions(), make_tag("li00"), &definition);
	}

	static new_projectile_data request(int16_t type, world_point3d position, world_vector3d velocity = {0, 0, 0})
	{
		new_projectile_data data{};
		data.type = type;
		data.location.position = position;
		data.location.velocity = velocity;
		data.damage_scale = 256;
		data.owner_monster_index = data.owner_projectile_index = data.owner_object_index = data.target_monster_index = NONE;
		return data;
	}

	static int16_t shoot(int16_t type, world_point3d position, world_vector3d velocity = {0, 0, 0})
	{
		new_projectile_data data = request(type, position, velocity);
		return new_projectile(&data);
	}

	static void clear_projectiles(void)
	{
		for (int16_t index = 0; index < get_projectile_count(); ++index) remove_projectile(index);
	}

	static int16_t live_projectiles(void)
	{
		return get_projectile_data_array()->total_count;
	}

	static int16_t live_objects(void)
	{
		return get_object_data_array()->total_count;
	}

	// One game tick of the three modules, in the driver's order.
	static void tick(void)
	{
		update_lightning();
		update_projectiles();
		update_explosions();
		++game->game_time;
	}

	// A seed whose first vael_random draw is `value`.
	static uint32_t seed_drawing(uint16_t value)
	{
		for (uint32_t seed = 1;; ++seed)
		{
			set_random_seed(seed);
			if (vael_random() == value) return seed;
		}
	}
};
