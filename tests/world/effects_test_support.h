// Shared by the tests of local projectile groups, weather, wind and the
// tracking camera: a sprite collection and its reference (as the tag tool
// writes them), group and physics tags written through the game's codecs,
// and a generated map with objects, markers, the observer and the effects
// opened for it as the map start opens them.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../foundation/definitions_test_support.h"
#include "collection_builder.h"
#include "collection_references.h"
#include "collections.h"
#include "definitions.h"
#include "game.h"
#include "game_version_access.h"
#include "local_projectile_groups.h"
#include "markers.h"
#include "mesh.h"
#include "mesh_builder.h"
#include "new_game.h"
#include "objects.h"
#include "observer.h"
#include "weather.h"
#include "wind.h"

// One tag ties the sprites together: it is the subgroup of both the collection and its reference,
// the collection named inside that reference, and the reference named by sprite_group.
constexpr tag SPRITES_TAG = make_tag("sprt");
// start_map stores the observer's constants under this tag and then opens the observer with it, so
// both uses must keep the same value.
constexpr tag EFFECTS_CAMERA_TAG = make_tag("camr");

// The sequences of the test collection.
enum
{
	// The first four values are positions in builder.sequences, so they must follow the order of
	// the push_back calls in sprite_collection_tags. The others are the numbers those sequences
	// are built with, so tests can compare against them by name.
	SPARK_SEQUENCE = 0, // 1 view, 4 frames of 2 ticks, key frame 2, loop frame 1
	TURNING_SEQUENCE = 1, // 8 views, 1 frame
	STREAK_SEQUENCE = 2, // 1 view, 1 frame, a texture (directed) instance
	SHADOWED_SEQUENCE = 3, // 1 view, 1 frame with a shadow map
	SPARK_FRAMES = 4,
	SPARK_TICKS_PER_FRAME = 2,
	SPARK_KEY_FRAME = 2,
	SPARK_LOOP_FRAME = 1,
	TURNING_VIEWS = 8
};

inline std::vector<packed_tag> sprite_collection_tags(void)
{
	// Made on the first call and kept for the life of the process; later calls build a new
	// collection around the same bitmap.
	static bitmap_data *bitmap = nullptr;
	if (!bitmap)
	{
		bitmap = new_bitmap(4, 4, 0, _8bit_encoding, 0);
		// Pixel value 1 selects the second entry of the two-colour table set up below, the only
		// entry given a colour.
		for (int16_t y = 0; y < 4; ++y) memset(bitmap->row_addresses[y], 1, 4);
	}
	collection_builder builder;
	builder.user_data_flags = _collection_can_be_used_for_projectiles_flag;
	builder.colors.color_count = 2;
	builder.colors.colors[1] = {65535, 40000, 0, 0};
	builder.bitmaps.push_back({"spark", bitmap});
	bitmap_instance_data plain{};
	plain.bitmap_index = 0;
	plain.highres_bitmap_index = NONE;
	bitmap_instance_data texture = plain;
	texture.flags = _bitmap_instance_texture_flag;
	// Instance 0 is plain and instance 1 has the texture flag, both over bitmap 0. The last
	// argument of the sequence lambda below chooses between these two positions.
	builder.instances = {plain, texture};
	shadow_map_data shadow{};
	shadow.bitmap_index = 0;
	builder.shadow_maps.push_back(shadow);

	// Builds a sequence whose views and frames all show the same instance. The instance list has
	// one entry for each view of each frame: 1 x 4 = 4 for the spark, 8 x 1 = 8 for the turning
	// one.
	auto sequence = [](const char *name, int16_t views, int16_t frames, int16_t instance) {
		collection_builder_sequence s;
		s.name = name;
		s.data.flags = _sequence_has_frame_data_flag;
		s.data.pixels_to_world = 1 << 16;
		s.data.number_of_views = views;
		s.data.frames_per_view = frames;
		s.data.ticks_per_frame = 1;
		// With no sound named in a sequence, the tag list needs no sound tags to go with the
		// collection.
		for (tag &sound : s.data.sound_tags) sound = NONE_TAG;
		s.frames.resize(size_t(frames));
		// Index 0 would name the shadow map pushed above, so a frame without a shadow has to say
		// NONE. Only the shadowed sequence puts 0 back.
		for (sequence_frame_data &frame : s.frames) frame.shadow_map_index = NONE;
		s.instances.assign(size_t(views * frames), instance);
		return s;
	};
	collection_builder_sequence spark = sequence("spark", 1, SPARK_FRAMES, 0);
	spark.data.ticks_per_frame = SPARK_TICKS_PER_FRAME;
	spark.data.key_frame = SPARK_KEY_FRAME;
	spark.data.loop_frame = SPARK_LOOP_FRAME;
	builder.sequences.push_back(spark);
	builder.sequences.push_back(sequence("turning", TURNING_VIEWS, 1, 0));
	builder.sequences.push_back(sequence("streak", 1, 1, 1));
	collection_builder_sequence shadowed = sequence("shadowed", 1, 1, 0);
	shadowed.frames[0].shadow_map_index = 0;
	builder.sequences.push_back(shadowed);

	std::vector<uint8_t> collection;
	std::string error;
	// EXPECT rather than ASSERT, because a fatal gtest assertion can only be used in a function
	// returning void. On failure the error is reported and the tags are still returned.
	EXPECT_TRUE(collection_builder_write(builder, collection, error)) << error;
	collection_reference reference{};
	reference.collection_tag = SPRITES_TAG;
	reference.number_of_permutations = 1;
	const std::vector<uint8_t> core = collection_reference_write(reference);
	return {{make_tag(".256"), SPRITES_TAG, "sprites", COLLECTION_VERSION_NUMBER, std::string(collection.begin(), collection.end())},
		{make_tag("core"), SPRITES_TAG, "sprites", COLLECTION_REFERENCE_VERSION_NUMBER, std::string(core.begin(), core.end())}};
}

// A group definition over the sprites: the default record with the
// collection, sequence 0, the given flags and target, no particle ageing.
inline local_projectile_group_definition sprite_group(uint32_t flags, int16_t target, tag physics = NONE_TAG)
{
	// Works on a copy, so the game's shared default record keeps its values for the next caller.
	local_projectile_group_definition definition = *get_default_local_projectile_group_definition();
	definition.flags = flags;
	definition.collection_reference_tag = SPRITES_TAG;
	definition.physics_tag = physics;
	definition.sequence_indexes[0] = SPARK_SEQUENCE;
	// Only the lower bound is replaced; the rest of the particle number's settings stay as the
	// default record has them.
	definition.target_number_lower_bound = target;
	return definition;
}

// Encodes the definition as the game stores it. The buffer must have the full encoded size before
// the codec runs, because the codec writes through a bare pointer into the string. The tag's own
// text serves as its name. The three helpers below work the same way for their groups.
inline packed_tag group_tag(tag subgroup, const local_projectile_group_definition &definition)
{
	std::string bytes(LOCAL_PROJECTILE_GROUP_DEFINITION_SIZE, '\0');
	encode_local_projectile_group_definition(&definition, reinterpret_cast<uint8_t *>(bytes.data()));
	return {make_tag("lpgr"), subgroup, tag_to_string(subgroup), LOCAL_PROJECTILE_GROUP_DEFINITION_VERSION_NUMBER, bytes};
}

inline packed_tag physics_tag(tag subgroup, const local_physics_definition &definition)
{
	std::string bytes(LOCAL_PHYSICS_DEFINITION_SIZE, '\0');
	encode_local_physics_definition(&definition, reinterpret_cast<uint8_t *>(bytes.data()));
	return {make_tag("phys"), subgroup, tag_to_string(subgroup), LOCAL_PHYSICS_DEFINITION_VERSION_NUMBER, bytes};
}

inline packed_tag particle_system_tag(tag subgroup, const particle_system_definition &definition)
{
	std::string bytes(PARTICLE_SYSTEM_DEFINITION_SIZE, '\0');
	encode_particle_system_definition(&definition, reinterpret_cast<uint8_t *>(bytes.data()));
	return {PARTICLE_SYSTEMS_GROUP_TAG, subgroup, tag_to_string(subgroup), PARTICLE_SYSTEM_DEFINITION_VERSION_NUMBER, bytes};
}

inline packed_tag wind_tag(tag subgroup, const wind_definition &definition)
{
	std::string bytes(WIND_DEFINITION_SIZE, '\0');
	encode_wind_definition(&definition, reinterpret_cast<uint8_t *>(bytes.data()));
	return {WIND_DEFINITION_GROUP_TAG, subgroup, tag_to_string(subgroup), WIND_DEFINITION_VERSION_NUMBER, bytes};
}

// The map's world with the effects' modules, started once a process and
// opened for a map of 1 x 1 submeshes (32 x 32 cells) by start_map.
class effects_test : public tag_system_test
{
protected:
	void SetUp() override
	{
		tag_system_test::SetUp();
		// A fatal failure in the base SetUp returns only from that function, so it has to be
		// looked for here before the modules are started.
		if (HasFatalFailure()) return;
		static bool started = false;
		if (!started)
		{
			initialize_world();
			ASSERT_TRUE(build_precalculated_normal_table());
			ASSERT_TRUE(initialize_game_data());
			preinitialize_definitions();
			initialize_shapes();
			initialize_markers();
			initialize_objects();
			initialize_observer();
			initialize_local_projectiles();
			initialize_particle_system();
			initialize_wind();
			// Set last: if one of the ASSERTs above leaves SetUp early, the flag is still false
			// and the next test tries the start again.
			started = true;
		}
		// The modules outlive a single test, so the version, the game's flags, type and clock and
		// the effect switches are put back before each one.
		set_current_game_play_version(1800);
		game_play_version = 1800;
		game->flags = 0;
		game->type = _game_type_local;
		game->game_time = 0;
		set_local_projectile_groups_enabled(true);
		set_weather_particles_enabled(true);
		register_local_projectile_unit_hooks(nullptr);
	}

	// Closes the map roughly in the reverse of the opening order: effects before the objects,
	// objects before the mesh and the shapes, and the tag system of the base class last.
	void TearDown() override
	{
		dispose_particle_system_from_old_map();
		dispose_wind_from_old_map();
		dispose_local_projectiles_from_old_map();
		dispose_observer_from_old_map();
		dispose_objects_from_old_map();
		dispose_mesh_from_old_map();
		dispose_shapes_from_old_map();
		tag_system_test::TearDown();
	}

	// Opens the sprites, `tags` and the camera's constants, then a map whose
	// contents `shape` may change (heights, media, markers, header tags).
	template <typename shape_proc>
	void start_map(const std::vector<packed_tag> &tags, shape_proc shape, int16_t submeshes = 1)
	{
		// The sprites come first and the caller's tags after them, all opened in one go, because
		// the module starts below look their definitions up in the open tags. Weather and wind are
		// not opened for the map here; only their tags can be passed in.
		std::vector<packed_tag> all = sprite_collection_tags();
		all.insert(all.end(), tags.begin(), tags.end());
		std::string constants(OBSERVER_PHYSICS_CONSTANTS_SIZE, '\0');
		encode_observer_physics_constants(get_default_observer_physics_constants(), reinterpret_cast<uint8_t *>(constants.data()));
		all.push_back({make_tag("obpc"), EFFECTS_CAMERA_TAG, "camera", OBSERVER_PHYSICS_CONSTANTS_VERSION, constants});
		open_tags(all);
		initialize_shapes_for_new_map();
		initialize_local_projectiles_for_new_map();
		mesh_header header;
		mesh_data_contents contents;
		new_mesh_contents(submeshes, submeshes, &header, &contents);
		// Runs between the making of the empty contents and finish_mesh, so whatever the caller
		// changes is already there when the map is finished.
		shape(header, contents);
		// A failed ASSERT leaves start_map only, not the test that called it; a test that must not
		// go on has to check HasFatalFailure itself.
		ASSERT_TRUE(finish_mesh(&header, &contents)) << log_text();
		initialize_objects_for_new_map();
		initialize_markers_for_new_map();
		ASSERT_TRUE(initialize_observer_for_new_map(EFFECTS_CAMERA_TAG)) << log_text();
		// Seeded after everything is opened, so that draws made while opening the map cannot shift
		// the sequence a test sees.
		set_random_seed(1234);
	}

	void start_map(const std::vector<packed_tag> &tags = {})
	{
		// The shape step does nothing here, which leaves the generated map as new_mesh_contents
		// made it.
		start_map(tags, [](mesh_header &, mesh_data_contents &) {});
	}

	static int16_t group_type(tag subgroup)
	{
		return try_definition_tag_to_index(get_local_projectile_group_definitions(), subgroup, true);
	}

	// A group of `type` at `center` with no objects, full opacity.
	static int16_t make_group(int16_t type, world_point3d center, int16_t object_index = NONE)
	{
		new_local_projectile_group_data data{};
		data.type = type;
		data.center = center;
		data.duration = NONE;
		data.central_object_index = object_index;
		// Index and identifier go together. Without an object both are NONE, and the object table
		// is not asked for index NONE.
		data.central_object_identifier = object_index == NONE ? int16_t(NONE) : get_object_data(object_index)->identifier;
		data.bounds_object_index = data.bounds_object_identifier = NONE;
		data.group_opacity = 65535;
		data.color_table_index = NONE;
		return new_local_projectile_group(&data);
	}

	static int16_t make_object(world_point3d position, int16_t owner = _object_is_scenery)
	{
		new_object_data data{};
		data.type = NONE;
		data.owner = owner;
		data.scale = 256;
		data.location.position = position;
		data.collection_index = NONE;
		return new_object(&data);
	}

	// The particles of a group, newest first.
	static std::vector<local_projectile_data *> particles_of(int16_t group_index)
	{
		// Follows the chain from the group's first particle through next_projectile_index. A
		// missing group gives an empty list, and a missing particle ends the walk. The entries are
		// the pointers the game handed out, not copies, so later updates show through them.
		std::vector<local_projectile_data *> particles;
		const local_projectile_group_data *group = get_local_projectile_group(group_index);
		for (int16_t index = group ? group->first_projectile_index : int16_t(NONE); index != NONE;)
		{
			local_projectile_data *particle = get_local_projectile(index);
			if (!particle) break;
			particles.push_back(particle);
			index = particle->next_projectile_index;
		}
		return particles;
	}

	// One renderer pass covering `ticks` game ticks, with no region.
	static void run_frame(int16_t ticks, mesh_region *region = nullptr, const view_data *with_view = nullptr)
	{
		// Works on a copy, so the caller's view keeps its own tick count; without a view every
		// field starts at zero.
		view_data view = with_view ? *with_view : view_data{};
		view.game_ticks_elapsed = ticks;
		build_local_projectiles_surface_list(&view, region);
	}
};
