// Kinds of the world's effects:
//
//   'lpgr' "local projectile group"  a particle effect (128 bytes)
//   'phys' "local physics"           its motion model (64 bytes)
//   'part' "particle system"         a map's weather (128 bytes)
//   'wind' "wind"                    a map's wind (128 bytes)
//
// 'lpgr', 'part' and 'wind' take the record's own field names
// (local_projectile_groups.h, weather.h, wind.h) over the game's default
// record, as the unit kinds do (tagtool_records.h): integers as the game
// stores them (8.8 scales and rates, so 256 is 1.0; 16.16 velocities, so
// 65536 is one world unit a tick; times in ticks, distances in world
// units), tags as "abcd" or null, flags as lists of bit names, choices by
// name, vectors as [i, j, k]:
//
//   {"group": "lpgr", "subgroup": "smok", "name": "smoke",
//    "flags": ["projectiles_deleted_after_time_expires", "projectiles_affected_by_wind"],
//    "collection_reference_tag": "efct", "physics_tag": "rise", "sequence_indexes": [1],
//    "target_number_lower_bound": 12, "expiration_time_lower_bound": 90, "transfer_mode": "fade_out_over_time"}
//
// Group flags are the enumerators without "_group_" and "_flag"
// ("projectiles_never_get_recreated" ... "uses_owner_color_table_index");
// transfer modes "normal", "fade_in_over_time", "fade_in_over_animation",
// "fade_out_over_time", "fade_out_over_animation"; visibility types
// "everyone", "owner_only", "owner_team_only", "owner_allies_only",
// "owner_enemies_only". A weather's "state" is a list of the two states'
// records ({"duration_lower_bound", "duration_delta", "value_lower_bound",
// "value_delta", "transition_lower_bound", "transition_delta"}); its flags
// "states_last_indefinitely", "does_not_affect_projectiles",
// "transparency_varies_with_distance"; its "box_width" must be a power of
// two above 0, as the game refuses any other.
//
// 'phys' names its model with "type" ("linear", "cylindrical",
// "spherical_spring", "point_attractor", "converging", "explosive_gas")
// and takes that model's fields (local_physics.h) over a record of zeros:
//
//   {"group": "phys", "subgroup": "rise", "name": "rising", "type": "linear",
//    "initial_linear_velocity_min": [-16384, -16384, 98304], "initial_linear_velocity_delta": [32768, 32768, 65536]}
//
// Model flags by name: linear "originate_within_bounds", "respect_group_yaw";
// spherical spring "random_time_offsets"; point attractor
// "maintain_minimum_height_above_mesh"; converging "diverge".
//
// Every record is written and read through the game's own codecs, and
// decoding writes every field that differs from the default, so a decoded
// source builds the same bytes again; a physics record of another type (or
// with its pad set) is written back raw.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "local_physics.h"
#include "local_projectile_groups.h"
#include "tagtool_kinds.h"
#include "tagtool_records.h"
#include "weather.h"
#include "wind.h"

namespace {

using json = nlohmann::json;
using namespace tagtool_records;

// ---------------------------------------------------------------- names

const char *const group_flag_names[] = {"projectiles_never_get_recreated", "projectiles_affected_by_wind",
	"projectiles_deleted_when_it_hits_the_ground", "projectiles_deleted_after_time_expires",
	"projectiles_deleted_after_animation_completes", "projectiles_does_not_animate", "has_startup_transition", "has_finite_duration",
	"has_ending_transition", "startup_transition_affects_transparency", "startup_transition_affects_target_number",
	"always_update_physics", "particles_stay_relative_to_the_center", "ending_transition_affects_transparency",
	"ending_transition_affects_target_number", "ending_transition_stop_creating_particles", "delete_after_particles_are_gone",
	"startup_transition_affects_horizontal_scale", "startup_transition_affects_vertical_scale",
	"ending_transition_affects_horizontal_scale", "ending_transition_affects_vertical_scale", "projectiles_are_created_symmetrically",
	"projectiles_dont_respect_height_above_ground", "projectiles_always_start_at_first_animation_frame", "casts_reflections",
	"is_media_surface_effect", "update_per_tick", "uses_owner_color_table_index"};
static_assert(sizeof(group_flag_names) / sizeof(group_flag_names[0]) == NUMBER_OF_LOCAL_PROJECTILE_GROUP_DEFINITION_FLAGS);
const char *const transfer_mode_names[] = {"normal", "fade_in_over_time", "fade_in_over_animation", "fade_out_over_time",
	"fade_out_over_animation"};
static_assert(sizeof(transfer_mode_names) / sizeof(transfer_mode_names[0]) == NUMBER_OF_LOCAL_PROJECTILE_TRANSFER_MODES);
const char *const visibility_type_names[] = {"everyone", "owner_only", "owner_team_only", "owner_allies_only", "owner_enemies_only"};
static_assert(sizeof(visibility_type_names) / sizeof(visibility_type_names[0]) == NUMBER_OF_LOCAL_PROJECTILE_VISIBILITY_TYPES);
const char *const particle_system_flag_names[] = {"states_last_indefinitely", "does_not_affect_projectiles",
	"transparency_varies_with_distance"};
const char *const physics_type_names[] = {"linear", "cylindrical", "spherical_spring", "point_attractor", "converging", "explosive_gas"};
static_assert(sizeof(physics_type_names) / sizeof(physics_type_names[0]) == NUMBER_OF_LOCAL_PHYSICS_TYPES);
const char *const linear_flag_names[] = {"originate_within_bounds", "respect_group_yaw"};
const char *const spring_flag_names[] = {"random_time_offsets"};
const char *const attractor_flag_names[] = {"maintain_minimum_height_above_mesh"};
const char *const converging_flag_names[] = {"diverge"};

#define VECTOR(record, member) ARRAY(record, member, _field_int32, 4, 3)

// ---------------------------------------------------------------- 'lpgr'

#define G local_projectile_group_definition
const field group_fields[] = {
	FLAGS(G, flags, 4, group_flag_names),
	TAG(G, collection_reference_tag),
	TAG(G, physics_tag),
	ARRAY(G, sequence_indexes, _field_int16, 2, NUMBER_OF_LOCAL_PROJECTILE_GROUP_SEQUENCES),
	I16(G, scale_lower_bound),
	I16(G, scale_delta),
	I16(G, animation_rate_lower_bound),
	I16(G, animation_rate_delta),
	I16(G, target_number_lower_bound),
	I16(G, target_number_delta),
	I32(G, radius_lower_bound),
	I32(G, radius_delta),
	I32(G, expiration_time_lower_bound),
	I32(G, expiration_time_delta),
	CHOICE(G, transfer_mode, 2, transfer_mode_names),
	I16(G, height_offset),
	I16(G, startup_transition_time_lower_bound),
	I16(G, startup_transition_time_delta),
	I16(G, ending_transition_time_lower_bound),
	I16(G, ending_transition_time_delta),
	I32(G, duration_lower_bound),
	I32(G, duration_delta),
	I16(G, starting_hscale0),
	I16(G, starting_hscale1),
	I16(G, starting_vscale0),
	I16(G, starting_vscale1),
	I16(G, ending_hscale0),
	I16(G, ending_hscale1),
	I16(G, ending_vscale0),
	I16(G, ending_vscale1),
	{"visibility_type", uint16_t(offsetof(G, visibility_type)), _field_choice, 1, 1, NAMES(visibility_type_names), nullptr, 0, nullptr},
	U8(G, unused_char),
	ARRAY(G, unused, _field_int16, 2, LOCAL_PROJECTILE_GROUP_DEFINITION_UNUSED_WORDS),
	I16(G, collection_reference_index),
	I16(G, collection_index),
	I16(G, color_table_index),
	I16(G, physics_index),
};
#undef G
const record_description group_description = DESCRIPTION(group_fields, local_projectile_group_definition);

// ---------------------------------------------------------------- 'part'

const field state_fields[] = {
	I16(state_variables, duration_lower_bound),
	I16(state_variables, duration_delta),
	U16(state_variables, value_lower_bound),
	U16(state_variables, value_delta),
	I16(state_variables, transition_lower_bound),
	I16(state_variables, transition_delta),
};
const record_description state_description = DESCRIPTION(state_fields, state_variables);

#define P particle_system_definition
const field particle_system_fields[] = {
	FLAGS(P, flags, 4, particle_system_flag_names),
	TAG(P, collection_reference_tag),
	I32(P, minimum_view_distance),
	I32(P, transparency_rolloff_point),
	I32(P, transparency_cutoff_point),
	I16(P, sequence_index),
	I16(P, number_of_particles),
	I16(P, maximum_particle_number_delta),
	I16(P, scale),
	VECTOR(P, velocity_lower_bound),
	VECTOR(P, velocity_delta),
	I16(P, x0_particle_number),
	I16(P, x1_particle_number),
	I16(P, y0_particle_number),
	I16(P, y1_particle_number),
	RECORDS(P, state, NUMBER_OF_PARTICLE_SYSTEM_STATES, state_description),
	TAG(P, ambient_sound_tag),
	TAG(P, splash_local_projectile_group_tag),
	I16(P, box_width),
	I16(P, box_top_height),
	I16(P, box_bottom_height),
	I16(P, max_splashes_per_cell),
	I16(P, time_between_building_effects),
	ARRAY(P, reserved, _field_int16, 2, PARTICLE_SYSTEM_RESERVED_WORDS),
	I16(P, collection_reference_index),
	I16(P, collection_index),
	I16(P, color_table_index),
	I16(P, ambient_sound_index),
	I16(P, splash_local_projectile_group_type),
};
#undef P
const record_description particle_system_description = DESCRIPTION(particle_system_fields, particle_system_definition);

// ---------------------------------------------------------------- 'wind'

#define W wind_definition
const field wind_fields[] = {
	U32(W, flags),
	I32(W, time_between_adjustments_lower_bound),
	I32(W, time_between_adjustments_delta),
	I32(W, maximum_adjustment_per_tick),
	VECTOR(W, velocity_lower_bound),
	VECTOR(W, velocity_delta),
	I32(W, ticks_until_wind_changes),
	VECTOR(W, velocity),
	VECTOR(W, target_wind),
	ARRAY(W, reserved, _field_int16, 2, WIND_DEFINITION_RESERVED_WORDS),
};
#undef W
const record_description wind_description = DESCRIPTION(wind_fields, wind_definition);

// ---------------------------------------------------------------- 'phys'

#define L linear_physics_definition
const field linear_fields[] = {
	FLAGS(L, flags, 4, linear_flag_names),
	VECTOR(L, linear_acceleration),
	VECTOR(L, initial_linear_velocity_min),
	VECTOR(L, initial_linear_velocity_delta),
	VECTOR(L, random_acceleration),
	ARRAY(L, unused, _field_int16, 2, 4),
};
#undef L
#define C cylindrical_physics_definition
const field cylindrical_fields[] = {
	U32(C, flags),
	U16(C, angular_acceleration),
	U16(C, initial_angular_velocity_min),
	U16(C, initial_angular_velocity_delta),
	I16(C, initial_z_deviation),
	I32(C, attraction_constant),
	I32(C, radial_velocity),
	I32(C, z_acceleration),
	ARRAY(C, unused, _field_int16, 2, 18),
};
#undef C
#define S spherical_spring_physics_definition
const field spring_fields[] = {
	FLAGS(S, flags, 4, spring_flag_names),
	U16(S, initial_angular_velocity_min),
	U16(S, initial_angular_velocity_delta),
	I32(S, attraction_constant),
	ARRAY(S, unused, _field_int16, 2, 24),
};
#undef S
#define A point_attractor_physics_definition
const field attractor_fields[] = {
	FLAGS(A, flags, 4, attractor_flag_names),
	I32(A, maximum_velocity),
	I32(A, radial_velocity),
	I32(A, attraction_constant),
	I16(A, minimum_height_above_mesh),
	ARRAY(A, unused, _field_int16, 2, 21),
};
#undef A
#define V converging_physics_definition
const field converging_fields[] = {
	FLAGS(V, flags, 4, converging_flag_names),
	U16(V, initial_angular_velocity_min),
	U16(V, initial_angular_velocity_delta),
	U16(V, phi_min),
	U16(V, phi_delta),
	ARRAY(V, unused, _field_int16, 2, 24),
};
#undef V
#define E explosive_gas_physics_definition
const field gas_fields[] = {
	U32(E, flags),
	I32(E, starting_velocity_min),
	I32(E, starting_velocity_delta),
	I32(E, radial_acceleration),
	ARRAY(E, linear_acceleration, _field_int32, 4, 3),
	I16(E, drag),
	ARRAY(E, unused, _field_int16, 2, 15),
};
#undef E

const record_description physics_descriptions[] = {
	DESCRIPTION(linear_fields, linear_physics_definition),
	DESCRIPTION(cylindrical_fields, cylindrical_physics_definition),
	DESCRIPTION(spring_fields, spherical_spring_physics_definition),
	DESCRIPTION(attractor_fields, point_attractor_physics_definition),
	DESCRIPTION(converging_fields, converging_physics_definition),
	DESCRIPTION(gas_fields, explosive_gas_physics_definition),
};
static_assert(sizeof(physics_descriptions) / sizeof(physics_descriptions[0]) == NUMBER_OF_LOCAL_PHYSICS_TYPES);

bool physics_encode(const json &tag_source, const tagtool_kind_context &, std::vector<uint8_t> &data, std::string &error)
{
	auto type_member = tag_source.find("type");
	if (type_member == tag_source.end()) return (error = "needs \"type\", the motion model", false);
	int16_t type = NONE;
	for (int16_t index = 0; index < NUMBER_OF_LOCAL_PHYSICS_TYPES; ++index)
	{
		if (type_member->is_string() && type_member->get<std::string>() == physics_type_names[index]) type = index;
	}
	if (type == NONE)
	{
		error = "\"type\" is one of";
		for (const char *name : physics_type_names) error += std::string(" \"") + name + "\"";
		return false;
	}
	json fields = tag_source;
	fields.erase("type");
	local_physics_definition physics{};
	physics.type = type;
	if (!encode_record(fields, physics_descriptions[type], physics.buffer, true, error)) return false;
	data.assign(LOCAL_PHYSICS_DEFINITION_SIZE, 0);
	encode_local_physics_definition(&physics, data.data());
	return true;
}

bool physics_decode(const std::vector<uint8_t> &data, json &tag_source, std::string &)
{
	if (data.size() != LOCAL_PHYSICS_DEFINITION_SIZE) return false;
	local_physics_definition physics;
	decode_local_physics_definition(data.data(), &physics);
	if (physics.type < 0 || physics.type >= NUMBER_OF_LOCAL_PHYSICS_TYPES || physics.pad != 0) return false;
	tag_source["type"] = physics_type_names[physics.type];
	const uint8_t zeros[LOCAL_PHYSICS_BUFFER_SIZE] = {};
	const json fields = decode_record(physics_descriptions[physics.type], physics.buffer, zeros);
	for (auto member = fields.begin(); member != fields.end(); ++member) tag_source[member.key()] = member.value();
	return true;
}

// ---------------------------------------------------------------- the record kinds

const record_kind group_kind = {&group_description,
	[] { return static_cast<const void *>(get_default_local_projectile_group_definition()); },
	[](uint8_t *record) {
		byte_swap_data("tagtool", record, LOCAL_PROJECTILE_GROUP_DEFINITION_SIZE, 1, local_projectile_group_definition_byte_swapping_data);
	}};
const record_kind particle_system_kind = {&particle_system_description,
	[] { return static_cast<const void *>(get_default_particle_system_definition()); },
	[](uint8_t *record) {
		byte_swap_data("tagtool", record, PARTICLE_SYSTEM_DEFINITION_SIZE, 1, particle_system_definition_byte_swapping_data);
	}};
const record_kind wind_kind = {&wind_description, [] { return static_cast<const void *>(get_default_wind_definition()); },
	[](uint8_t *record) { byte_swap_data("tagtool", record, WIND_DEFINITION_SIZE, 1, wind_definition_byte_swapping_data); }};

// The game refuses a box that does not wrap by masking; so does the tool.
bool particle_system_encode(const json &tag_source, const tagtool_kind_context &, std::vector<uint8_t> &data, std::string &error)
{
	if (!encode_record_kind(particle_system_kind, tag_source, data, error)) return false;
	particle_system_definition system;
	decode_particle_system_definition(data.data(), &system);
	if (system.box_width <= 0 || (system.box_width & (system.box_width - 1)) != 0)
		return (error = "\"box_width\" " + std::to_string(system.box_width) + " is not a power of two above 0", false);
	return true;
}

const tagtool_kind effects_kinds[] = {
	{"local projectile group", make_tag("lpgr"), RECORD_KIND_PROCEDURES(group_kind)},
	{"local physics", make_tag("phys"), physics_encode, physics_decode},
	{"particle system", PARTICLE_SYSTEMS_GROUP_TAG, particle_system_encode,
		[](const std::vector<uint8_t> &data, json &source, std::string &) { return decode_record_kind(particle_system_kind, data, source); }},
	{"wind", WIND_DEFINITION_GROUP_TAG, RECORD_KIND_PROCEDURES(wind_kind)},
};

} // namespace

void tagtool_register_effects_kinds(void)
{
	bool covered = description_covers_record(group_description) && description_covers_record(particle_system_description) &&
		description_covers_record(wind_description);
	for (const record_description &description : physics_descriptions)
		covered = covered && description.size == LOCAL_PHYSICS_BUFFER_SIZE && description_covers_record(description);
	if (!covered)
	{
		fprintf(stderr, "tagtool: an effect record's field table does not cover its record\n");
		abort();
	}
	for (const tagtool_kind &kind : effects_kinds) tagtool_register_kind(&kind);
}
