// The renderer's pass over full arrays of local projectile groups: 256
// groups sharing the 768 particles (three each), their models taken in turn
// from the six, simulated over a frame of six game ticks, with the groups
// stepping once by all six ticks or tick by tick. Nothing is drawn (no
// region), as in the headless runner.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench_game_folder.h"
#include "collection_builder.h"
#include "collection_references.h"
#include "collections.h"
#include "data_arrays.h"
#include "definitions.h"
#include "errors.h"
#include "local_projectile_groups.h"
#include "mesh.h"
#include "mesh_builder.h"
#include "objects.h"
#include "render_surfaces.h"
#include "tag_groups.h"
#include "wind.h"

namespace {

// The one name that links the sprites: a group definition names the "core" reference by it, and
// that reference names the ".256" collection by it.
constexpr tag sprites_tag = make_tag("sprt");

// A tag held in memory until it is written to the foundation file. The data is already encoded in
// the form the loader reads.
struct bench_tag
{
	tag group, subgroup;
	int16_t version;
	std::vector<uint8_t> data;
};

// A tag's place here is its index in the file: the callbacks in write_file look it up by number,
// so the list must be complete before writing starts.
std::vector<bench_tag> bench_tags;

// Encodes the smallest collection the particles need: one 4 x 4 bitmap, one instance of it, and a
// sequence of four frames that all show that instance.
std::vector<uint8_t> sprite_collection(void)
{
	bitmap_data *bitmap = new_bitmap(4, 4, 0, _8bit_encoding, 0);
	// Every pixel is color index 1, the higher of the two colors the builder declares.
	for (int16_t y = 0; y < 4; ++y) memset(bitmap->row_addresses[y], 1, 4);
	collection_builder builder;
	builder.colors.color_count = 2;
	builder.bitmaps.push_back({"spark", bitmap});
	bitmap_instance_data instance{};
	instance.highres_bitmap_index = NONE;
	builder.instances = {instance};
	collection_builder_sequence spark;
	spark.name = "spark";
	spark.data.flags = _sequence_has_frame_data_flag;
	spark.data.pixels_to_world = 1 << 16;
	spark.data.number_of_views = 1;
	// One view of four frames needs four entries in both frames and instances below; at two ticks
	// a frame the sequence lasts eight ticks.
	spark.data.frames_per_view = 4;
	spark.data.ticks_per_frame = 2;
	for (tag &sound : spark.data.sound_tags) sound = NONE_TAG;
	spark.frames.resize(4);
	for (sequence_frame_data &frame : spark.frames) frame.shadow_map_index = NONE;
	spark.instances.assign(4, 0);
	builder.sequences.push_back(spark);
	std::vector<uint8_t> data;
	std::string error;
	if (!collection_builder_write(builder, data, error)) abort();
	// The builder holds only the pointer, so the bitmap must live until the collection has been
	// written.
	dispose_pointer(bitmap);
	return data;
}

// Type 2 gives "mod2". One character holds the number, so this works for types 0 to 9.
tag model_tag(int16_t type)
{
	return make_tag('m', 'o', 'd', char('0' + type));
}

// Fills bench_tags with the collection, its reference, and three tags for each physics type: the
// physics itself and two group definitions. With six types that makes 2 + 6 * 3 = 20 tags.
void make_bench_tags(void)
{
	bench_tags.push_back({make_tag(".256"), sprites_tag, COLLECTION_VERSION_NUMBER, sprite_collection()});
	collection_reference reference{};
	reference.collection_tag = sprites_tag;
	reference.number_of_permutations = 1;
	bench_tags.push_back({make_tag("core"), sprites_tag, COLLECTION_REFERENCE_VERSION_NUMBER, collection_reference_write(reference)});
	for (int16_t type = 0; type < NUMBER_OF_LOCAL_PHYSICS_TYPES; ++type)
	{
		local_physics_definition physics{};
		physics.type = type;
		// Written for every type. A branch below then resets its own type's member before filling
		// it, so the fields it does not name are zero.
		physics.linear.random_acceleration = {4096, 4096, 4096}; // linear
		if (type == _cylindrical)
		{
			physics.cylindrical = {};
			physics.cylindrical.initial_angular_velocity_min = 600;
			physics.cylindrical.initial_z_deviation = 40;
			physics.cylindrical.attraction_constant = 1024;
		}
		if (type == _spherical_spring)
		{
			physics.spherical_spring = {};
			physics.spherical_spring.attraction_constant = 2048;
			physics.spherical_spring.initial_angular_velocity_min = 300;
		}
		if (type == _point_attractor)
		{
			physics.point_attractor = {};
			physics.point_attractor.attraction_constant = 32;
			physics.point_attractor.maximum_velocity = 10 << 16;
			physics.point_attractor.flags = _point_attractor_maintain_minimum_height_above_mesh_flag;
			physics.point_attractor.minimum_height_above_mesh = 200;
		}
		if (type == _converging) physics.converging = {0, 400, 100, 0, 8192, {}};
		if (type == _explosive_gas)
		{
			physics.explosive_gas = {};
			physics.explosive_gas.starting_velocity_min = 20;
			physics.explosive_gas.drag = 230;
		}
		std::vector<uint8_t> bytes(LOCAL_PHYSICS_DEFINITION_SIZE);
		encode_local_physics_definition(&physics, bytes.data());
		bench_tags.push_back({make_tag("phys"), model_tag(type), LOCAL_PHYSICS_DEFINITION_VERSION_NUMBER, bytes});

		// The same group twice, differing only in the per-tick flag and the name, so that the two
		// benchmarks compare nothing but the way of stepping.
		for (uint32_t per_tick : {0u, uint32_t(_group_update_per_tick_flag)})
		{
			// A copy of the default definition, so fields not set here keep their default values.
			// The flags are replaced as a whole, not added to.
			local_projectile_group_definition group = *get_default_local_projectile_group_definition();
			group.flags = _group_projectiles_affected_by_wind_flag | _group_always_update_physics_flag | per_tick;
			group.collection_reference_tag = sprites_tag;
			group.physics_tag = model_tag(type);
			group.sequence_indexes[0] = 0;
			group.target_number_lower_bound = 3;
			group.radius_lower_bound = 200;
			group.radius_delta = 200;
			group.expiration_time_lower_bound = 1000000; // the converging time
			std::vector<uint8_t> record(LOCAL_PROJECTILE_GROUP_DEFINITION_SIZE);
			encode_local_projectile_group_definition(&group, record.data());
			// For type 2 the names are "all2" without the flag and "tll2" with it. fill_groups
			// builds the same names from its prefix, so the two must change together.
			bench_tags.push_back({make_tag("lpgr"), make_tag(per_tick ? 't' : 'a', 'l', 'l', char('0' + type)),
				LOCAL_PROJECTILE_GROUP_DEFINITION_VERSION_NUMBER, record});
		}
	}
}

// Writes one foundation file, its tags supplied by two callbacks. They capture nothing and reach
// the tags through the global bench_tags. Without tags the count is 0 and the file is empty of
// them.
bool write_file(const char *name, bool with_tags)
{
	monolithic_file_tag_source source = {};
	source.get_header = [](void *, int32_t n, tag_header *header) {
		const bench_tag &t = bench_tags[size_t(n)];
		*header = {};
		header->group_tag = t.group;
		header->subgroup_tag = t.subgroup;
		strlcpy(header->name, tag_to_string(t.subgroup), sizeof(header->name));
		header->size = int32_t(t.data.size());
		header->version = t.version;
		header->owner_index = NONE;
		header->signature = TAG_HEADER_SIGNATURE;
		return true;
	};
	source.read_data = [](void *, int32_t n, int32_t offset, int32_t size, void *buffer) {
		const std::vector<uint8_t> &data = bench_tags[size_t(n)].data;
		// The signs are tested first, because a negative value turned into size_t would become
		// huge. A read may end exactly at the end: with 100 bytes, offset 90 and size 10 pass,
		// size 11 fails.
		if (offset < 0 || size < 0 || size_t(offset) + size_t(size) > data.size()) return false;
		memcpy(buffer, data.data() + offset, size_t(size));
		return true;
	};
	return bench_write_foundation_file(name, source, with_tags ? int32_t(bench_tags.size()) : 0);
}

// The tags written, the world's modules started and a map of 4 x 4
// submeshes with the kinds open, once.
struct bench_world
{
	// The order matters: the tags are made before the files are written, the files exist before
	// they are opened, and the modules that use definitions start after that. The mesh is finished
	// before the objects and the wind are set up for the map. A failed step aborts, as no figure
	// would mean anything.
	bench_world()
	{
		initialize_system_info();
		initialize_error_state("local projectiles bench");
		initialize_world();
		build_precalculated_normal_table();
		make_bench_tags();
		// The first file carries all the tags; the others are written without any, so that each
		// foundation file name exists when the files are opened. After a failure no further file
		// is written.
		bool written = write_file(foundation_tag_file_names[0], true);
		for (int i = 1; i < NUMBER_OF_FOUNDATION_TAG_FILES; ++i) written = written && write_file(foundation_tag_file_names[i], false);
		if (!written || !tag_files_initialize() || !tag_files_open(true, nullptr, 0, NONE)) abort();
		preinitialize_definitions();
		initialize_shapes();
		initialize_objects();
		initialize_local_projectiles();
		initialize_wind();
		initialize_shapes_for_new_map();
		initialize_local_projectiles_for_new_map();
		mesh_header header;
		mesh_data_contents contents;
		new_mesh_contents(4, 4, &header, &contents);
		if (!finish_mesh(&header, &contents)) abort();
		initialize_objects_for_new_map();
		initialize_wind_for_new_map(NONE_TAG);
	}

	bench_game_folder game_folder{"vael_local_projectiles_bench_"}; // made before the constructor runs
};

// The world is built on the first call and shared by both benchmarks. It lasts until the program
// ends, and its game folder with it.
bench_world &world(void)
{
	static bench_world instance;
	return instance;
}

// 256 groups of three particles each, the models in turn.
void fill_groups(char prefix)
{
	// Starts from empty arrays, so this can be called again at any time: the 256 new groups need
	// every slot, and one that finds no room aborts.
	dispose_local_projectiles_from_old_map();
	initialize_local_projectiles_for_new_map();
	for (int32_t n = 0; n < MAXIMUM_LOCAL_PROJECTILE_GROUPS_PER_MAP; ++n)
	{
		new_local_projectile_group_data data{};
		// With prefix 'a', group 7 takes "all1". As 256 = 42 * 6 + 4, types 0 to 3 get 43 groups
		// and types 4 and 5 get 42.
		data.type = try_definition_tag_to_index(get_local_projectile_group_definitions(), make_tag(prefix, 'l', 'l', char('0' + n % 6)), true);
		// A 16 x 16 grid, 2048 apart and starting at 2048: group 17 stands at (4096, 4096), the
		// last at (32768, 32768), all at height 3000.
		data.center = {2048 + (n % 16) * 2048, 2048 + (n / 16) * 2048, 3000};
		data.duration = NONE;
		data.central_object_index = data.central_object_identifier = NONE;
		data.bounds_object_index = data.bounds_object_identifier = NONE;
		data.group_opacity = 65535;
		data.color_table_index = NONE;
		if (new_local_projectile_group(&data) == NONE) abort();
	}
}

// The body of both benchmarks; the prefix alone decides which set of group definitions is run.
void six_tick_frame(benchmark::State &state, char prefix)
{
	// Must come before fill_groups, which needs the definitions and the map that this sets up.
	world();
	fill_groups(prefix);
	view_data view{};
	view.game_ticks_elapsed = MAXIMUM_ELAPSED_TICKS_PER_UPDATE;
	int64_t frames = 0;
	for (auto _ : state)
	{
		build_local_projectiles_surface_list(&view, nullptr);
		// Keep the arrays full: particles that left the mesh come back next frame.
		if (++frames % 64 == 0)
		{
			// At frames 64, 128 and so on, after 64 * 6 = 384 simulated ticks, all groups are made
			// anew. The clock stands still meanwhile, so only the simulation is measured.
			state.PauseTiming();
			fill_groups(prefix);
			state.ResumeTiming();
		}
	}
	// Read once after the loop: these are the counts the last frame left, not an average over the
	// run.
	state.counters["groups"] = get_local_projectile_group_data_array()->total_count;
	state.counters["particles"] = get_local_projectile_data_array()->total_count;
	// An item is one particle moved by one tick, 768 * 6 = 4608 a frame. It is reckoned from the
	// full array, not from the particles present.
	state.SetItemsProcessed(int64_t(state.iterations()) * MAXIMUM_LOCAL_PROJECTILES_PER_MAP * MAXIMUM_ELAPSED_TICKS_PER_UPDATE);
}

// Prefix 'a' picks the definitions without the per-tick flag.
void frame_of_six_ticks_at_once(benchmark::State &state)
{
	six_tick_frame(state, 'a');
}
BENCHMARK(frame_of_six_ticks_at_once)->Unit(benchmark::kMicrosecond);

// Prefix 't' picks the definitions with the per-tick flag; the elapsed ticks and the item count
// are the same, so the times compare directly.
void frame_of_six_ticks_tick_by_tick(benchmark::State &state)
{
	six_tick_frame(state, 't');
}
BENCHMARK(frame_of_six_ticks_tick_by_tick)->Unit(benchmark::kMicrosecond);

} // namespace
