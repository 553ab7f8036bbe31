// Fuzzes the world's effects with records from outside (plugins are
// downloaded): each input is the stored bytes of a local projectile group
// ('lpgr'), its motion model ('phys'), a weather ('part') and a wind
// ('wind'), loaded through the definition engine from a foundation file that
// also holds a small collection and its reference. The input's first bytes
// choose whether the records name those tags (so that they load and run)
// and the game ticks of eight frames. The group is made on a generated map
// with water, the weather and wind start, and the frames run the clock, the
// wind, the particles, the splashes and the renderer's pass: any division
// by zero, overflow or stray index is the sanitizers' to find.
//
//   input: selector (1), frame ticks (8), lpgr (128), phys (64), part (128), wind (128)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "collection_builder.h"
#include "collection_references.h"
#include "collections.h"
#include "definitions.h"
#include "errors.h"
#include "files.h"
#include "fuzz_support.h"
#include "game.h"
#include "local_projectile_groups.h"
#include "mesh.h"
#include "mesh_builder.h"
#include "new_game.h"
#include "markers.h"
#include "objects.h"
#include "observer.h"
#include "render_surfaces.h"
#include "shading_tables.h"
#include "tag_files.h"
#include "tag_groups.h"
#include "weather.h"
#include "wind.h"

namespace {

constexpr tag fuzzed_tag = make_tag("fuzz");
constexpr size_t HEAD_SIZE = 9;
constexpr size_t INPUT_SIZE = HEAD_SIZE + LOCAL_PROJECTILE_GROUP_DEFINITION_SIZE + LOCAL_PHYSICS_DEFINITION_SIZE +
	PARTICLE_SYSTEM_DEFINITION_SIZE + WIND_DEFINITION_SIZE;

// For the run: the collection; for an input: the tags of the first foundation file.
struct fuzzer_global_data
{
	std::vector<uint8_t> collection;
	std::vector<fuzz_tag> tags;
};

fuzzer_global_data fuzzer_globals;

// One bitmap; sequences of 1 to 4 views and frames, one of them a texture.
bool build_collection(void)
{
	bitmap_data *bitmap = new_bitmap(4, 4, 0, _8bit_encoding, 0);
	if (!bitmap) return false;
	for (int16_t y = 0; y < 4; ++y) memset(bitmap->row_addresses[y], 1, 4);
	collection_builder builder;
	builder.colors.color_count = 2;
	builder.colors.colors[1] = {0xe000, 0x8000, 0x1000, 0};
	builder.bitmaps = {{"spark", bitmap}};
	bitmap_instance_data instance{};
	instance.highres_bitmap_index = NONE;
	bitmap_instance_data texture = instance;
	texture.flags = _bitmap_instance_texture_flag;
	builder.instances = {instance, texture};
	for (int16_t s = 0; s < 4; ++s)
	{
		collection_builder_sequence sequence{};
		sequence.name = "sequence " + std::to_string(s);
		sequence.data.flags = _sequence_has_frame_data_flag | (s == 3 ? _sequence_has_no_rotation_flag : 0);
		sequence.data.pixels_to_world = 1 << 16;
		sequence.data.number_of_views = int16_t(s + 1);
		sequence.data.frames_per_view = int16_t(4 - s);
		sequence.data.ticks_per_frame = int16_t(s);
		sequence.data.key_frame = 1;
		sequence.data.loop_frame = int16_t(s);
		for (tag &sound : sequence.data.sound_tags) sound = NONE_TAG;
		sequence.frames.resize(size_t(4 - s));
		for (sequence_frame_data &frame : sequence.frames) frame.shadow_map_index = NONE;
		sequence.instances.assign(size_t((s + 1) * (4 - s)), int16_t(s == 2 ? 1 : 0));
		builder.sequences.push_back(sequence);
	}
	std::string error;
	const bool written = collection_builder_write(builder, fuzzer_globals.collection, error);
	dispose_pointer(bitmap);
	return written;
}

std::vector<uint8_t> reference_bytes(void)
{
	collection_reference reference{};
	reference.collection_tag = fuzzed_tag;
	reference.number_of_permutations = 2;
	return collection_reference_write(reference);
}

std::vector<uint8_t> camera_bytes(void)
{
	std::vector<uint8_t> bytes(OBSERVER_PHYSICS_CONSTANTS_SIZE);
	encode_observer_physics_constants(get_default_observer_physics_constants(), bytes.data());
	return bytes;
}

// A map of 1 x 1 submeshes with a hill and a pond.
bool install_map(void)
{
	mesh_header header;
	mesh_data_contents contents;
	new_mesh_contents(1, 1, &header, &contents);
	for (int32_t y = 0; y < 32; ++y)
	{
		for (int32_t x = 0; x < 32; ++x)
		{
			mesh_cell &cell = contents.cells[size_t(x + 32 * y)];
			cell.height = int16_t((x > 20 && y > 20) ? 600 : 0);
			if (x < 8 && y < 8)
			{
				cell.flags |= _mesh_cell_has_media_triangle_flags | _mesh_cell_has_reflection_flag;
				cell.media_height = 40;
			}
		}
	}
	return finish_mesh(&header, &contents);
}

bool set_up(void)
{
	if (!fuzz_start_foundation("local_effects_fuzzer")) return false;
	if (!build_collection() || !fuzz_start_tag_files()) return false;
	initialize_world();
	if (!build_precalculated_normal_table()) return false;
	preinitialize_definitions();
	reset_shading_table_permutation_data();
	initialize_shapes();
	initialize_collection_references();
	initialize_markers();
	initialize_objects();
	initialize_observer();
	initialize_local_projectiles();
	initialize_particle_system();
	initialize_wind();
	return initialize_game_data() && install_map();
}

} // namespace

FUZZ_INITIALIZE_WITH_ABSOLUTE_PATHS()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static bool ready = set_up();
	if (!ready) return 0;
	std::vector<uint8_t> input(data, data + size);
	input.resize(INPUT_SIZE, 0);
	const uint8_t selector = input[0];
	game_play_version = (selector & 8) ? 1500 : 1800;
	game->game_time = 0;
	size_t at = HEAD_SIZE;
	auto take = [&](size_t count) {
		std::vector<uint8_t> bytes(input.begin() + long(at), input.begin() + long(at + count));
		at += count;
		return bytes;
	};
	std::vector<uint8_t> group = take(LOCAL_PROJECTILE_GROUP_DEFINITION_SIZE);
	std::vector<uint8_t> physics = take(LOCAL_PHYSICS_DEFINITION_SIZE);
	std::vector<uint8_t> weather = take(PARTICLE_SYSTEM_DEFINITION_SIZE);
	std::vector<uint8_t> wind = take(WIND_DEFINITION_SIZE);
	if (selector & 1)
	{
		store_be32(&group[4], fuzzed_tag); // the collection reference
		store_be16(&group[12], uint16_t(load_be16(&group[12]) & 3)); // a sequence that exists
		store_be32(&group[8], fuzzed_tag); // the physics
		store_be16(&physics[0], uint16_t(load_be16(&physics[0]) % 7)); // a model, or none
		store_be32(&weather[4], fuzzed_tag);
		store_be16(&weather[20], uint16_t(load_be16(&weather[20]) & 3));
		store_be32(&weather[84], NONE_TAG); // no ambient sound
		store_be32(&weather[88], fuzzed_tag); // the group splashes
		store_be16(&weather[92], uint16_t(1 << (weather[93] % 5))); // a box that wraps
	}
	fuzzer_globals.tags = {
		{make_tag(".256"), fuzzed_tag, COLLECTION_VERSION_NUMBER, "fuzzed collection", fuzzer_globals.collection},
		{make_tag("core"), fuzzed_tag, 1, "fuzzed reference", reference_bytes()},
		{make_tag("lpgr"), fuzzed_tag, 1, "fuzzed group", group},
		{make_tag("phys"), fuzzed_tag, 1, "fuzzed physics", physics},
		{make_tag("part"), fuzzed_tag, 1, "fuzzed weather", weather},
		{make_tag("wind"), fuzzed_tag, 1, "fuzzed wind", wind},
		{make_tag("obpc"), fuzzed_tag, OBSERVER_PHYSICS_CONSTANTS_VERSION, "camera", camera_bytes()},
	};
	if (!fuzz_write_foundation_file(0, fuzzer_globals.tags) || !tag_files_open(true, nullptr, 0, -1)) return 0;
	initialize_shapes_for_new_map();
	initialize_local_projectiles_for_new_map();
	initialize_objects_for_new_map();
	initialize_markers_for_new_map();
	dispose_observer_from_old_map();
	if (!initialize_observer_for_new_map(fuzzed_tag)) abort();
	initialize_wind_for_new_map((selector & 2) ? fuzzed_tag : NONE_TAG);
	initialize_particle_system_for_new_map((selector & 4) ? fuzzed_tag : NONE_TAG);

	const int16_t type = try_definition_tag_to_index(get_local_projectile_group_definitions(), fuzzed_tag, false);
	new_local_projectile_group_data request{};
	request.type = type;
	request.center = {int32_t(load_be16(&input[1]) % 16384), int32_t(load_be16(&input[3]) % 16384), int16_t(load_be16(&input[5]))};
	request.central_object_index = request.central_object_identifier = NONE;
	request.bounds_object_index = request.bounds_object_identifier = NONE;
	request.group_opacity = load_be16(&input[7]);
	request.yaw = load_be16(&input[1]);
	request.color_table_index = NONE;
	const int16_t group_index = new_local_projectile_group(&request);
	const world_point3d splash_point = {300, 300, 40};
	create_stationary_projectile(group_index, &splash_point);

	int16_t x0[8], x1[8];
	for (int16_t &x : x0) x = -2;
	for (int16_t &x : x1) x = 12;
	const mesh_visible_rows rows = {-1, 8, x0, x1};
	view_data view{};
	view.location.position = {4000, 3000, 2000};
	for (size_t frame = 0; frame < 8; ++frame)
	{
		const int16_t ticks = int16_t(int8_t(input[1 + frame]));
		for (int16_t tick = 0; tick < (ticks > 0 ? ticks % 8 : 0); ++tick)
		{
			update_particle_clock();
			update_wind();
			game->game_time += 1;
		}
		update_particles(ticks);
		view.game_ticks_elapsed = ticks;
		build_particle_system_splashes(&view, &rows);
		build_local_projectiles_surface_list(&view, nullptr);
		for (int16_t index = 0; index < MAXIMUM_LOCAL_PROJECTILES_PER_MAP; ++index)
		{
			const local_projectile_data *particle = get_local_projectile(index);
			if (!particle) continue;
			local_projectile_sprite sprite;
			build_local_projectile_sprite(&view, frame & 1, false, particle->owner_index, index, 65535, NONE, NONE, &sprite);
		}
		const world_point2d corner = {int32_t(frame) * 2000, int32_t(frame) * 2000};
		particle_system_density(&corner);
	}
	if (selector & 16) saved_game_update_local_projectile_groups(int16_t(input[2]));
	if (group_index != NONE) turn_local_projectile_group_off(group_index);
	build_local_projectiles_surface_list(&view, nullptr);

	dispose_particle_system_from_old_map();
	dispose_wind_from_old_map();
	dispose_local_projectiles_from_old_map();
	dispose_objects_from_old_map();
	dispose_observer_from_old_map();
	dispose_shapes_from_old_map();
	tag_files_close();
	reset_error_state();
	return 0;
}
