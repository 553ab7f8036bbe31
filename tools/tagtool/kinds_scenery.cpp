// Kinds of scenery, mesh effects and the fire's sound, written through the
// game's own codecs where it has them (scenery.h, mesh_effects.h):
//
// 'scen' "scenery"
//   "flags": names ("solid", "random_facing", "large_object", "netgame_flag",
//   "respects_monster_visibility", "adjusts_model_permutation", "animates",
//   "marks_terrain_impassable", "vitality_affects_model_animation",
//   "destruction_starts_model_animation") or the number
//   "collection_reference" (required), "object" (required): 'core' and 'obje' tags
//   "projectile": the 'proj' it stands in for (a ball), null (default) none
//   "netgame_scoring": the scoring in which it is a flag, by name
//   ("capture_the_flag", "king_of_the_hill", ...: the enumerators without
//   "_game_scoring_") or number; null (default) none
//   "flag_number": -1 for an unnumbered flag, 0..31 (default 0)
//   "impact_group", "detonation_group": 'prgr' tags or null (default)
//   "sequences": {"undamaged": n, "ruined": n} (-1 each by default)
//   "model_permutation_delta" (0)
// 'meef' "mesh effect"
//   "flags": names ("inverted", "has_shockwave") or the number
//   "amplitude", "cutoff_radius", "dissipation" (8.8), "velocity",
//   "epicenter_offset" (0 each), "camera_shaking_type" (-1)
//   "collection_reference": 'core' tag (required), "sequence" (-1),
//   "radial_points", "thickness", "height_offset" (0 each)
// 'amso' "ambient sound" (the fire's sound is the ambient sound 'amfi')
//   "flags" (0), "inner_radius" (6144), "outer_radius" (10240),
//   "period_lower_bound" (150), "period_delta" (150),
//   "background_sound", "random_sound": 'soun' tags or null (default),
//   "random_sound_radius" (3072)
//
// Flags on a map are scenery markers whose scenery is a "netgame_flag"; the
// marker's palette entry gives its team, a "stone" marker makes it one that
// cannot be captured and an "invisible" one keeps it off the overhead map.
//
// Decoding writes every field, and only when building the decoded source
// gives the same bytes; otherwise the tag is written raw.
#include <cstring>

#include "game.h"
#include "mesh_effects.h"
#include "scenery.h"
#include "tagtool_flags.h"
#include "tagtool_kinds.h"

namespace {

using namespace tagtool_flags;

using json = nlohmann::json;

const flag_name scenery_flag_names[] = {
	{"solid", _scenery_is_solid_flag},
	{"random_facing", _scenery_has_random_facing_flag},
	{"large_object", _scenery_is_large_object_flag},
	{"netgame_flag", _scenery_is_netgame_flag_flag},
	{"respects_monster_visibility", _scenery_respects_monster_visibility_flag},
	{"adjusts_model_permutation", _scenery_adjusts_model_permutation_flag},
	{"animates", _scenery_animates_flag},
	{"marks_terrain_impassable", _scenery_marks_terrain_impassable_flag},
	{"vitality_affects_model_animation", _scenery_vitality_affects_model_animation_flag},
	{"destruction_starts_model_animation", _scenery_destruction_starts_model_animation_flag},
};

const flag_name mesh_effect_flag_names[] = {
	{"inverted", _mesh_effect_is_inverted_flag},
	{"has_shockwave", _mesh_effect_has_shockwave_flag},
};

const char *const scoring_names[NUMBER_OF_GAME_SCORING_TYPES] = {
	"attrition", "steal_the_bacon", "last_man_on_the_hill", "scavenger_hunt", "flag_rally", "capture_the_flag", "balls_on_parade",
	"territories", "captures", "king_of_the_hill", "cattle_drive", "assassination", "hunting", "custom", "king_of_the_hill_qdx",
};

extern const tagtool_kind scenery_kinds[];

// ---------------------------------------------------------------- 'scen'

bool scoring_from_json(const json &object, int16_t *scoring, std::string &error)
{
	*scoring = NONE;
	auto member = object.find("netgame_scoring");
	if (member == object.end() || member->is_null()) return true;
	if (member->is_string())
	{
		for (int16_t i = 0; i < NUMBER_OF_GAME_SCORING_TYPES; ++i)
		{
			if (member->get<std::string>() == scoring_names[i])
			{
				*scoring = i;
				return true;
			}
		}
		error = "\"netgame_scoring\": unknown scoring " + member->dump();
		return false;
	}
	return tagtool_member_int16(object, "netgame_scoring", NONE, scoring, error);
}

bool scenery_encode(const json &source, const tagtool_kind_context &, std::vector<uint8_t> &data, std::string &error)
{
	scenery_definition definition = *get_default_scenery_definition();
	if (!member_flags(source, "flags", scenery_flag_names, &definition.flags, error)) return false;
	if (!tagtool_member_tag(source, "collection_reference", true, &definition.collection_reference_tag, error) ||
		!tagtool_member_tag(source, "object", true, &definition.object_tag, error) ||
		!tagtool_member_tag(source, "projectile", false, &definition.projectile_tag, error) ||
		!tagtool_member_tag(source, "impact_group", false, &definition.projectile_group_tags[_scenery_impact_projectile_group], error) ||
		!tagtool_member_tag(source, "detonation_group", false, &definition.projectile_group_tags[_scenery_detonation_projectile_group], error))
		return false;
	if (!scoring_from_json(source, &definition.valid_netgame_scoring_type, error)) return false;
	int64_t number;
	if (!tagtool_get_integer(source, "flag_number", -1, 31, 0, &number, error)) return false;
	definition.netgame_flag_number = int16_t(number);
	if (!tagtool_member_int16(source, "model_permutation_delta", 0, &definition.model_permutation_delta, error)) return false;
	auto sequences = source.find("sequences");
	if (sequences != source.end())
	{
		if (!sequences->is_object())
		{
			error = "\"sequences\" must be an object with \"undamaged\" and \"ruined\"";
			return false;
		}
		for (auto it = sequences->begin(); it != sequences->end(); ++it)
		{
			if (it.key() != "undamaged" && it.key() != "ruined")
			{
				error = "\"sequences\": unknown sequence \"" + it.key() + "\"";
				return false;
			}
		}
		if (!tagtool_member_int16(*sequences, "undamaged", NONE, &definition.sequence_indexes[_scenery_sequence_undamaged], error) ||
			!tagtool_member_int16(*sequences, "ruined", NONE, &definition.sequence_indexes[_scenery_sequence_ruined], error))
			return false;
	}
	data.resize(SCENERY_DEFINITION_SIZE);
	encode_scenery_definition(&definition, data.data());
	return true;
}

bool scenery_decode(const std::vector<uint8_t> &data, json &source, std::string &)
{
	scenery_definition definition;
	if (data.size() != SCENERY_DEFINITION_SIZE || !decode_scenery_definition(data.data(), int32_t(data.size()), &definition)) return false;
	json result = source;
	result["flags"] = flags_json(definition.flags, scenery_flag_names);
	result["collection_reference"] = tagtool_tag_json(definition.collection_reference_tag);
	result["object"] = tagtool_tag_json(definition.object_tag);
	result["projectile"] = tagtool_tag_json(definition.projectile_tag);
	const int16_t scoring = definition.valid_netgame_scoring_type;
	result["netgame_scoring"] = scoring == NONE ? json(nullptr)
		: scoring >= 0 && scoring < NUMBER_OF_GAME_SCORING_TYPES ? json(scoring_names[scoring])
																: json(scoring);
	result["flag_number"] = definition.netgame_flag_number;
	result["impact_group"] = tagtool_tag_json(definition.projectile_group_tags[_scenery_impact_projectile_group]);
	result["detonation_group"] = tagtool_tag_json(definition.projectile_group_tags[_scenery_detonation_projectile_group]);
	result["sequences"] = {{"undamaged", definition.sequence_indexes[_scenery_sequence_undamaged]},
		{"ruined", definition.sequence_indexes[_scenery_sequence_ruined]}};
	result["model_permutation_delta"] = definition.model_permutation_delta;
	if (!tagtool_rebuilds_identically(scenery_kinds[0], result, data)) return false;
	source = result;
	return true;
}

// ---------------------------------------------------------------- 'meef'

struct int16_member
{
	const char *key;
	int16_t mesh_effect_definition::*field;
	int16_t default_value;
};

const int16_member mesh_effect_members[] = {
	{"amplitude", &mesh_effect_definition::amplitude, 0},
	{"cutoff_radius", &mesh_effect_definition::cutoff_radius, 0},
	{"dissipation", &mesh_effect_definition::dissipation, 0},
	{"velocity", &mesh_effect_definition::velocity, 0},
	{"epicenter_offset", &mesh_effect_definition::epicenter_offset, 0},
	{"camera_shaking_type", &mesh_effect_definition::camera_shaking_type, NONE},
	{"sequence", &mesh_effect_definition::sequence_index, NONE},
	{"radial_points", &mesh_effect_definition::number_of_radial_points, 0},
	{"thickness", &mesh_effect_definition::shockwave_thickness, 0},
	{"height_offset", &mesh_effect_definition::shockwave_height_offset, 0},
};

bool mesh_effect_encode(const json &source, const tagtool_kind_context &, std::vector<uint8_t> &data, std::string &error)
{
	mesh_effect_definition definition = *get_default_mesh_effect_definition();
	if (!member_flags(source, "flags", mesh_effect_flag_names, &definition.flags, error)) return false;
	if (!tagtool_member_tag(source, "collection_reference", true, &definition.collection_reference_tag, error)) return false;
	for (const int16_member &member : mesh_effect_members)
	{
		if (!tagtool_member_int16(source, member.key, member.default_value, &(definition.*member.field), error)) return false;
	}
	if (definition.number_of_radial_points < 0 || definition.number_of_radial_points + 1 >= MAXIMUM_RADIAL_POINTS)
	{
		error = "\"radial_points\" must be 0 to " + std::to_string(MAXIMUM_RADIAL_POINTS - 2);
		return false;
	}
	data.resize(MESH_EFFECT_DEFINITION_SIZE);
	encode_mesh_effect_definition(&definition, data.data());
	return true;
}

bool mesh_effect_decode(const std::vector<uint8_t> &data, json &source, std::string &)
{
	mesh_effect_definition definition;
	if (data.size() != MESH_EFFECT_DEFINITION_SIZE || !decode_mesh_effect_definition(data.data(), int32_t(data.size()), &definition))
		return false;
	json result = source;
	result["flags"] = flags_json(definition.flags, mesh_effect_flag_names);
	result["collection_reference"] = tagtool_tag_json(definition.collection_reference_tag);
	for (const int16_member &member : mesh_effect_members) result[member.key] = definition.*member.field;
	if (!tagtool_rebuilds_identically(scenery_kinds[1], result, data)) return false;
	source = result;
	return true;
}

// ---------------------------------------------------------------- 'amso'

// flags, inner and outer radius, period lower bound and delta, six sound
// tags, the random sound's radius, 5 unused words, then the run-time sound
// indexes (-1), phase and period (0): 64 bytes.
enum
{
	AMBIENT_SOUND_DEFINITION_SIZE = 64,
	AMBIENT_SOUND_TAG_COUNT = 6
};

bool ambient_sound_encode(const json &source, const tagtool_kind_context &, std::vector<uint8_t> &data, std::string &error)
{
	int64_t flags;
	int16_t inner, outer, period_lower_bound, period_delta, random_radius;
	tag background, random;
	if (!tagtool_get_integer(source, "flags", 0, UINT32_MAX, 0, &flags, error) || !tagtool_member_int16(source, "inner_radius", 6144, &inner, error) ||
		!tagtool_member_int16(source, "outer_radius", 10240, &outer, error) ||
		!tagtool_member_int16(source, "period_lower_bound", 150, &period_lower_bound, error) ||
		!tagtool_member_int16(source, "period_delta", 150, &period_delta, error) ||
		!tagtool_member_tag(source, "background_sound", false, &background, error) || !tagtool_member_tag(source, "random_sound", false, &random, error) ||
		!tagtool_member_int16(source, "random_sound_radius", 3072, &random_radius, error))
		return false;
	data.clear();
	tagtool_put32(data, uint32_t(flags));
	for (int16_t word : {inner, outer, period_lower_bound, period_delta}) tagtool_put16(data, uint16_t(word));
	tagtool_put32(data, background);
	tagtool_put32(data, random);
	for (int32_t i = 2; i < AMBIENT_SOUND_TAG_COUNT; ++i) tagtool_put32(data, NONE_TAG);
	tagtool_put16(data, uint16_t(random_radius));
	for (int32_t i = 0; i < 5; ++i) tagtool_put16(data, 0);
	for (int32_t i = 0; i < AMBIENT_SOUND_TAG_COUNT; ++i) tagtool_put16(data, uint16_t(NONE));
	tagtool_put16(data, 0);
	tagtool_put16(data, 0);
	return data.size() == AMBIENT_SOUND_DEFINITION_SIZE;
}

bool ambient_sound_decode(const std::vector<uint8_t> &data, json &source, std::string &)
{
	if (data.size() != AMBIENT_SOUND_DEFINITION_SIZE) return false;
	const uint8_t *p = data.data();
	json result = source;
	result["flags"] = load_be32(p);
	result["inner_radius"] = int16_t(load_be16(p + 4));
	result["outer_radius"] = int16_t(load_be16(p + 6));
	result["period_lower_bound"] = int16_t(load_be16(p + 8));
	result["period_delta"] = int16_t(load_be16(p + 10));
	result["background_sound"] = tagtool_tag_json(load_be32(p + 12));
	result["random_sound"] = tagtool_tag_json(load_be32(p + 16));
	result["random_sound_radius"] = int16_t(load_be16(p + 36));
	if (!tagtool_rebuilds_identically(scenery_kinds[2], result, data)) return false;
	source = result;
	return true;
}

const tagtool_kind scenery_kinds[] = {
	{"scenery", SCENERY_DEFINITION_GROUP_TAG, scenery_encode, scenery_decode},
	{"mesh effect", MESH_EFFECT_DEFINITION_GROUP_TAG, mesh_effect_encode, mesh_effect_decode},
	{"ambient sound", make_tag("amso"), ambient_sound_encode, ambient_sound_decode},
};

} // namespace

void tagtool_register_scenery_kinds(void)
{
	for (const tagtool_kind &kind : scenery_kinds) tagtool_register_kind(&kind);
}
