// The autohost's playlist as a preference tag, written readably:
//
//   'pref' "autohost" (kind "autohost", version 2)
//     {"playlist": [{"name": "Quick one", "map": "85gi", "time_limit": 1800}, ...]}
//
// Each entry is a network game description over the network game's defaults
// (the game's own: get_default_new_game_data) with these members, all but
// "map" optional: "name", "map_name", "password", "map" (the mesh tag),
// "scoring", "option_flags", "time_limit" (ticks), "difficulty_level",
// "maximum_players", "maximum_teams", "pregame_time_limit", "random_seed",
// "port" (default 3453). Every entry has the host observe, as the game
// stores them; slots after the list are empty (map none). The record goes
// out through the game's own coder, so its bytes are the game's.
#include "tagtool_kinds.h"

#include <cstring>

#include "autohost.h"
#include "net_game_descriptions.h"

namespace {

bool text_member(const nlohmann::json &entry, const char *key, char *field, size_t size, std::string &error)
{
	if (!entry.contains(key)) return true;
	if (!entry[key].is_string()) return (error = std::string("\"") + key + "\" is a string", false);
	const std::string text = entry[key].get<std::string>();
	if (text.size() + 1 > size || text.find('\0') != std::string::npos)
		return (error = std::string("\"") + key + "\" holds at most " + std::to_string(size - 1) + " bytes", false);
	memset(field, 0, size);
	memcpy(field, text.data(), text.size());
	return true;
}

bool entry_from_source(const nlohmann::json &entry, net_game_description *game, std::string &error)
{
	if (!entry.is_object()) return (error = "each playlist entry is an object", false);
	static const char *const known[] = {"name", "map_name", "password", "map", "scoring", "option_flags", "time_limit",
		"difficulty_level", "maximum_players", "maximum_teams", "pregame_time_limit", "random_seed", "port"};
	for (const auto &member : entry.items())
	{
		bool found = false;
		for (const char *key : known) found = found || member.key() == key;
		if (!found) return (error = "unknown playlist member \"" + member.key() + "\"", false);
	}
	new_game_data defaults;
	memset(&defaults, 0, sizeof(defaults));
	tag map;
	if (!tagtool_member_tag(entry, "map", false, &map, error)) return false;
	get_default_new_game_data(&defaults, _game_type_networked, map);
	new_game_parameter_data &p = defaults.parameters;

	memset(game, 0, sizeof(*game));
	if (!text_member(entry, "name", game->name, sizeof(game->name), error)) return false;
	if (!text_member(entry, "map_name", game->map_name, sizeof(game->map_name), error)) return false;
	if (!text_member(entry, "password", game->password, sizeof(game->password), error)) return false;
	if (!entry.contains("name")) strcpy(game->name, "Autohosted Game");

	int64_t value;
	if (!tagtool_get_integer(entry, "scoring", 0, 14, p.scoring, &value, error)) return false;
	p.scoring = int16_t(value);
	if (!tagtool_get_integer(entry, "option_flags", 0, INT32_MAX, p.option_flags, &value, error)) return false;
	p.option_flags = uint32_t(value) | _game_option_server_is_observer_flag;
	if (!tagtool_get_integer(entry, "time_limit", INT32_MIN, INT32_MAX, p.time_limit, &value, error)) return false;
	p.time_limit = int32_t(value);
	if (!tagtool_get_integer(entry, "difficulty_level", 0, 4, p.difficulty_level, &value, error)) return false;
	p.difficulty_level = int16_t(value);
	if (!tagtool_get_integer(entry, "maximum_players", 1, MAXIMUM_PLAYERS_PER_MAP, p.maximum_players, &value, error)) return false;
	p.maximum_players = int16_t(value);
	if (!tagtool_get_integer(entry, "maximum_teams", -1, MAXIMUM_PLAYERS_PER_MAP, p.maximum_teams, &value, error)) return false;
	p.maximum_teams = int16_t(value);
	if (!tagtool_get_integer(entry, "pregame_time_limit", INT32_MIN, INT32_MAX, p.pregame_time_limit, &value, error)) return false;
	p.pregame_time_limit = int32_t(value);
	if (!tagtool_get_integer(entry, "random_seed", 0, UINT32_MAX, p.random_seed, &value, error)) return false;
	p.random_seed = uint32_t(value);
	if (!tagtool_get_integer(entry, "port", 1, UINT16_MAX, WELLKNOWN_VAEL_PORT, &value, error)) return false;
	game->port = uint16_t(value);

	game->parameters = p;
	game->ping_time = NET_GAME_PING_NOT_MEASURED;
	if (game->password[0]) game->flags |= _net_game_has_password_flag;
	game->player_count = 1;
	return true;
}

bool autohost_encode(const nlohmann::json &tag_source, const tagtool_kind_context &, std::vector<uint8_t> &data, std::string &error)
{
	int64_t version;
	if (!tagtool_get_integer(tag_source, "version", INT16_MIN, INT16_MAX, AUTOHOST_PREFERENCES_VERSION_NUMBER, &version, error)) return false;
	if (version != AUTOHOST_PREFERENCES_VERSION_NUMBER)
		return (error = "the autohost record is of version " + std::to_string(int(AUTOHOST_PREFERENCES_VERSION_NUMBER)), false);
	if (!tag_source.contains("playlist") || !tag_source["playlist"].is_array()) return (error = "needs \"playlist\", a list of games", false);
	const nlohmann::json &playlist = tag_source["playlist"];
	if (playlist.empty() || playlist.size() > MAXIMUM_AUTOHOST_PLAYLIST_ENTRIES)
		return (error = "the playlist holds 1 to " + std::to_string(int(MAXIMUM_AUTOHOST_PLAYLIST_ENTRIES)) + " games", false);

	static autohost_preferences record;
	memset(&record, 0, sizeof(record));
	for (size_t i = 0; i < MAXIMUM_AUTOHOST_PLAYLIST_ENTRIES; ++i)
	{
		net_game_description &entry = record.playlist[i];
		if (i < playlist.size())
		{
			if (!entry_from_source(playlist[i], &entry, error)) return (error = "playlist entry " + std::to_string(i) + ": " + error, false);
			if (entry.parameters.scenario_tag == tag(NONE)) return (error = "playlist entry " + std::to_string(i) + " needs a map", false);
		}
		else
		{
			// An empty slot as the game makes one: the defaults with no map.
			if (!entry_from_source(nlohmann::json{{"map", nullptr}}, &entry, error)) return false;
		}
	}
	data.resize(AUTOHOST_PREFERENCES_SIZE);
	encode_autohost_preferences(&record, data.data());
	return true;
}

const tagtool_kind autohost_kind = {"autohost", NONE_TAG, autohost_encode, nullptr};

} // namespace

void tagtool_register_autohost_kinds(void)
{
	tagtool_register_kind(&autohost_kind);
}
