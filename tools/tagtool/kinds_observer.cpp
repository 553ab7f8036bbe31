// The observer's kinds:
//   'obpc' "observer physics constants": the camera's seven motions, each
//   {"maximum_velocity": V, "acceleration": A, "deceleration": D} for both
//   halves, or {"negative": {...}, "positive": {...}} when they differ:
//
//     {"group": "obpc", "subgroup": "demo", "name": "demo camera",
//      "parallel_velocity": {"maximum_velocity": 42, "acceleration": 4, "deceleration": 4},
//      "zoom_velocity": {"negative": {...}, "positive": {...}}}
//
//   Members are parallel_velocity, orthogonal_velocity, yaw_velocity,
//   orbit_velocity, vertical_velocity, pitch_velocity and zoom_velocity; a
//   motion or a field left out takes the game's built-in value. Units as the
//   game reads them: world units, 16-bit angle units or 1/65536 of the zoom
//   range a tick. The 88 unused bytes are zero.
//
// The bytes are written and read through the game's own codec.
#include "tagtool_kinds.h"

#include "observer.h"

namespace {

using nlohmann::json;

struct observer_motion
{
	const char *name;
	observer_physics_constant observer_physics_constants::*member;
};

const observer_motion observer_motions[NUMBER_OF_OBSERVER_PHYSICS_CONSTANTS] = {
	{"parallel_velocity", &observer_physics_constants::parallel_velocity},
	{"orthogonal_velocity", &observer_physics_constants::orthogonal_velocity},
	{"yaw_velocity", &observer_physics_constants::yaw_velocity},
	{"orbit_velocity", &observer_physics_constants::orbit_velocity},
	{"vertical_velocity", &observer_physics_constants::vertical_velocity},
	{"pitch_velocity", &observer_physics_constants::pitch_velocity},
	{"zoom_velocity", &observer_physics_constants::zoom_velocity},
};

const char *const half_members[] = {"maximum_velocity", "acceleration", "deceleration"};

bool parse_half(const json &source, half_observer_physics_constant *half, std::string &error)
{
	if (!source.is_object()) return (error = "a half is {\"maximum_velocity\", \"acceleration\", \"deceleration\"}", false);
	for (auto it = source.begin(); it != source.end(); ++it)
	{
		bool known = false;
		for (const char *member : half_members) known = known || it.key() == member;
		if (!known) return (error = "unknown member \"" + it.key() + "\"", false);
	}
	int32_t *fields[] = {&half->maximum_velocity, &half->acceleration, &half->deceleration};
	for (size_t i = 0; i < 3; ++i)
	{
		int64_t value;
		if (!tagtool_get_integer(source, half_members[i], INT32_MIN, INT32_MAX, *fields[i], &value, error)) return false;
		*fields[i] = int32_t(value);
	}
	return true;
}

json half_source(const half_observer_physics_constant &half)
{
	return json{{"maximum_velocity", half.maximum_velocity}, {"acceleration", half.acceleration}, {"deceleration", half.deceleration}};
}

bool same_half(const half_observer_physics_constant &a, const half_observer_physics_constant &b)
{
	return a.maximum_velocity == b.maximum_velocity && a.acceleration == b.acceleration && a.deceleration == b.deceleration;
}

bool observer_constants_encode(const json &tag_source, const tagtool_kind_context &, std::vector<uint8_t> &data, std::string &error)
{
	observer_physics_constants constants = *get_default_observer_physics_constants();
	for (const observer_motion &motion : observer_motions)
	{
		auto found = tag_source.find(motion.name);
		if (found == tag_source.end()) continue;
		observer_physics_constant &constant = constants.*motion.member;
		const json &source = *found;
		bool parsed;
		if (source.is_object() && (source.contains("negative") || source.contains("positive")))
		{
			parsed = source.size() == size_t(source.contains("negative")) + size_t(source.contains("positive"))
				&& (!source.contains("negative") || parse_half(source["negative"], &constant.negative, error))
				&& (!source.contains("positive") || parse_half(source["positive"], &constant.positive, error));
			if (!parsed && error.empty()) error = "holds only \"negative\" and \"positive\"";
		}
		else
		{
			parsed = parse_half(source, &constant.negative, error);
			constant.positive = constant.negative;
		}
		if (!parsed) return (error = std::string("\"") + motion.name + "\": " + error, false);
	}
	for (int16_t &word : constants.unused) word = 0;
	data.assign(OBSERVER_PHYSICS_CONSTANTS_SIZE, 0);
	encode_observer_physics_constants(&constants, data.data());
	return true;
}

// Every motion is written out, so the source says what the tag holds; bytes
// with anything in the unused words stay raw.
bool observer_constants_decode(const std::vector<uint8_t> &data, json &tag_source, std::string &)
{
	if (data.size() != OBSERVER_PHYSICS_CONSTANTS_SIZE) return false;
	observer_physics_constants constants;
	decode_observer_physics_constants(data.data(), &constants);
	for (int16_t word : constants.unused)
	{
		if (word) return false;
	}
	for (const observer_motion &motion : observer_motions)
	{
		const observer_physics_constant &constant = constants.*motion.member;
		if (same_half(constant.negative, constant.positive))
		{
			tag_source[motion.name] = half_source(constant.positive);
		}
		else
		{
			tag_source[motion.name] = json{{"negative", half_source(constant.negative)}, {"positive", half_source(constant.positive)}};
		}
	}
	return true;
}

const tagtool_kind observer_kinds[] = {
	{"observer physics constants", make_tag("obpc"), observer_constants_encode, observer_constants_decode},
};

} // namespace

void tagtool_register_observer_kinds(void)
{
	for (const tagtool_kind &kind : observer_kinds) tagtool_register_kind(&kind);
}
