// Seeds of local_effects_fuzzer: one input a motion model, each a whole
// input of the game's default group, weather and wind with the model's
// fields set as a map would set them (written through the game's codecs).
//
//   local_effects_fuzz_seeds FOLDER
#include <cstdio>
#include <string>
#include <vector>

#include "local_projectile_groups.h"
#include "weather.h"
#include "wind.h"

// Writes one file, from seed0 upward, for each local physics type, and returns 1 at the first that
// can't be opened or fully written. An input is nine head bytes followed by four encoded records.
// Group, weather and wind start from the game's defaults and physics from zeros, then the switch
// sets fields of the model in hand. The folder must already exist, since fopen creates only the
// file.
int main(int argc, char **argv)
{
	if (argc < 2) return 1;
	for (int16_t type = 0; type < NUMBER_OF_LOCAL_PHYSICS_TYPES; ++type)
	{
		// Selector 0x1f sets the five low bits, so the fuzzer names its own tags, starts wind and
		// weather and takes the saved-game path. The other eight bytes are frame ticks: 20 steps
		// the clock 20 % 8 = 4 times. They also place the group, where 6 and 1 make x 0x0601 =
		// 1537.
		std::vector<uint8_t> input = {0x1f, 6, 1, 0, 6, 3, 20, 6, 2};
		local_projectile_group_definition group = *get_default_local_projectile_group_definition();
		group.flags = _group_projectiles_deleted_after_time_expires_flag | _group_has_startup_transition_flag |
			_group_has_ending_transition_flag | _group_projectiles_affected_by_wind_flag | _group_casts_reflections_flag;
		group.target_number_lower_bound = 6;
		group.radius_delta = 300;
		group.expiration_time_lower_bound = 12;
		group.startup_transition_time_lower_bound = 4;
		group.ending_transition_time_lower_bound = 4;
		// The remainder keeps the mode in range even if there are more types than modes.
		group.transfer_mode = int16_t(type % NUMBER_OF_LOCAL_PROJECTILE_TRANSFER_MODES);
		local_physics_definition physics{};
		physics.type = type;
		switch (type)
		{
		case _linear: physics.linear.initial_linear_velocity_min = {FIXED_ONE, 0, 2 * FIXED_ONE}; break;
		case _cylindrical: physics.cylindrical.attraction_constant = 1024, physics.cylindrical.initial_z_deviation = 30; break;
		case _spherical_spring: physics.spherical_spring.attraction_constant = 4096; break;
		case _point_attractor: physics.point_attractor.attraction_constant = 40, physics.point_attractor.maximum_velocity = 8 << 16; break;
		case _converging: physics.converging.initial_angular_velocity_min = 300; break;
		default: physics.explosive_gas.starting_velocity_min = 12, physics.explosive_gas.drag = 200; break;
		}
		uint8_t group_bytes[LOCAL_PROJECTILE_GROUP_DEFINITION_SIZE], physics_bytes[LOCAL_PHYSICS_DEFINITION_SIZE];
		uint8_t weather_bytes[PARTICLE_SYSTEM_DEFINITION_SIZE], wind_bytes[WIND_DEFINITION_SIZE];
		encode_local_projectile_group_definition(&group, group_bytes);
		encode_local_physics_definition(&physics, physics_bytes);
		particle_system_definition weather = *get_default_particle_system_definition();
		weather.number_of_particles = 64;
		encode_particle_system_definition(&weather, weather_bytes);
		encode_wind_definition(get_default_wind_definition(), wind_bytes);
		// The fuzzer cuts the records apart by size alone, with nothing between them to mark a
		// border, so this order must match its take calls.
		for (const auto &part : {std::vector<uint8_t>(group_bytes, group_bytes + sizeof(group_bytes)),
				 std::vector<uint8_t>(physics_bytes, physics_bytes + sizeof(physics_bytes)),
				 std::vector<uint8_t>(weather_bytes, weather_bytes + sizeof(weather_bytes)),
				 std::vector<uint8_t>(wind_bytes, wind_bytes + sizeof(wind_bytes))})
			input.insert(input.end(), part.begin(), part.end());
		const std::string path = std::string(argv[1]) + "/seed" + std::to_string(type);
		FILE *file = fopen(path.c_str(), "wb");
		if (!file || fwrite(input.data(), 1, input.size(), file) != input.size()) return 1;
		fclose(file);
	}
	return 0;
}
