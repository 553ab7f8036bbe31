// The projectiles' tick with the array full (1024 projectiles in flight over
// a 64 x 64 cell map), and explosions at their largest: 64 explosions of 88
// references each, made and then run to their end.
#include <benchmark/benchmark.h>

#include <random>

#include "damage.h"
#include "data_arrays.h"
#include "definitions.h"
#include "game.h"
#include "game_version_access.h"
#include "lightning.h"
#include "mesh.h"
#include "mesh_builder.h"
#include "objects.h"
#include "projectiles.h"
#include "world_math.h"

namespace {

void set_up_world(void)
{
	static bool ready = false;
	if (ready) return;
	initialize_world();
	build_precalculated_normal_table();
	set_current_game_play_version(1800);
	preinitialize_definitions();
	initialize_objects();
	initialize_projectiles();
	initialize_explosions();
	initialize_lightning();
	initialize_game_data();
	mesh_header header;
	mesh_data_contents contents;
	new_mesh_contents(2, 2, &header, &contents);
	finish_mesh(&header, &contents);
	ready = true;
}

void new_map(void)
{
	initialize_objects_for_new_map();
	reconnect_objects_to_mesh(); // the mesh stays: its cells forget the last run's objects
	initialize_projectiles_for_new_map();
	initialize_explosions_for_new_map();
	initialize_lightning_for_new_map();
	set_random_seed(1);
}

int16_t add_loaded(definition_globals *definitions, tag subgroup, const void *record)
{
	const int16_t index = new_definition(definitions, subgroup, record);
	definitions->flags[index] |= _definition_postprocessed_flag;
	return index;
}

// A projectile that flies on without gravity, bouncing off the mesh's edges;
// every fourth one is guided toward a unit-less point (no guidance happens)
// and has a contrail counter running.
void fill_with_projectiles(void)
{
	object_definition object = *get_default_object_definition();
	object.gravity = 0;
	projectile_definition definition = *get_default_projectile_definition();
	definition.object_type = add_loaded(get_object_definitions(), make_tag("bnch"), &object);
	definition.damage.type = _damage_steel_slashing;
	definition.damage.damage_lower_bound = 100;
	const int16_t type = add_loaded(get_projectile_definitions(), make_tag("bnch"), &definition);
	std::mt19937 generator(7);
	std::uniform_int_distribution<int32_t> coordinate(2000, 30000), speed(-40, 40);
	while (get_projectile_data_array()->total_count < MAXIMUM_PROJECTILES_PER_MAP)
	{
		new_projectile_data data{};
		data.type = type;
		data.location.position = {coordinate(generator), coordinate(generator), 2000};
		data.location.velocity = {int16_t(speed(generator)), int16_t(speed(generator)), 0};
		data.damage_scale = 256;
		data.owner_monster_index = data.owner_projectile_index = data.owner_object_index = data.target_monster_index = NONE;
		if (new_projectile(&data) == NONE) break;
	}
}

void projectiles_update_a_full_array(benchmark::State &state)
{
	set_up_world();
	new_map();
	fill_with_projectiles();
	for (auto _ : state)
	{
		update_projectiles();
		++game->game_time;
	}
	state.counters["projectiles"] = double(get_projectile_data_array()->total_count);
	state.SetItemsProcessed(int64_t(state.iterations()) * get_projectile_data_array()->total_count);
}
BENCHMARK(projectiles_update_a_full_array);

// 64 explosions at one spot, each reaching 88 of the 200 scenery objects
// around it, grown at 128 a tick to a radius of 1024 (eight strikes of 11
// references a tick on average, then deleted).
void explosions_of_88_references(benchmark::State &state)
{
	set_up_world();
	new_map();
	std::mt19937 generator(9);
	std::uniform_int_distribution<int32_t> offset(-700, 700);
	for (int n = 0; n < 200; ++n)
	{
		new_object_data data{};
		data.owner = _object_is_scenery;
		data.type = NONE;
		data.scale = 256;
		data.collection_index = 3; // visible
		data.location.position = {16000 + offset(generator), 16000 + offset(generator), 0};
		new_object(&data);
	}
	damage_definition definition{};
	definition.type = _damage_explosion;
	definition.flags = _damage_area_of_effect_flag;
	definition.damage_lower_bound = 200;
	definition.radius_lower_bound = 1024;
	definition.rate_of_expansion = 128;
	damage_data data{};
	data.owner_unit_index = data.owner_monster_index = data.owner_monster_identifier = data.detonation_projectile_group_type = NONE;
	data.epicenter = {16000, 16000, 0};
	int64_t references = 0;
	for (auto _ : state)
	{
		for (int n = 0; n < MAXIMUM_EXPLOSIONS_PER_MAP; ++n) cause_damage(NONE, &definition, &data);
		references += int64_t(get_explosion_data(0)->object_reference_count) * get_explosion_data_array()->total_count;
		while (get_explosion_data_array()->total_count) update_explosions();
	}
	state.counters["references"] = benchmark::Counter(double(references), benchmark::Counter::kAvgIterations);
	state.SetItemsProcessed(int64_t(state.iterations()) * MAXIMUM_EXPLOSIONS_PER_MAP);
}
BENCHMARK(explosions_of_88_references);

} // namespace
