// tagtool flags: flag words written in sources as lists of bit names (or a
// plain number when a bit has no name), for the kinds that have them.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace tagtool_flags {

using json = nlohmann::json;

struct flag_name
{
	const char *name;
	uint32_t flag;
};

template <size_t N>
bool member_flags(const json &object, const char *key, const flag_name (&names)[N], uint32_t *flags, std::string &error)
{
	*flags = 0;
	auto member = object.find(key);
	if (member == object.end()) return true;
	if (member->is_number_integer())
	{
		const int64_t number = member->get<int64_t>();
		if (number < 0 || number > int64_t(UINT32_MAX))
		{
			error = std::string("\"") + key + "\" out of range";
			return false;
		}
		*flags = uint32_t(number);
		return true;
	}
	if (!member->is_array())
	{
		error = std::string("\"") + key + "\" must be a list of names or a number";
		return false;
	}
	for (const json &name : *member)
	{
		bool found = false;
		for (const flag_name &entry : names)
		{
			if (name.is_string() && name.get<std::string>() == entry.name)
			{
				*flags |= entry.flag;
				found = true;
			}
		}
		if (!found)
		{
			error = std::string("\"") + key + "\": unknown flag " + name.dump();
			return false;
		}
	}
	return true;
}

template <size_t N>
json flags_json(uint32_t flags, const flag_name (&names)[N])
{
	json result = json::array();
	uint32_t named = 0;
	for (const flag_name &entry : names)
	{
		if (flags & entry.flag) result.push_back(entry.name);
		named |= entry.flag;
	}
	if (flags & ~named) return json(flags);
	return result;
}

} // namespace tagtool_flags
