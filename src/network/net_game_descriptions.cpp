// net_game_descriptions: the coders, the repair and the "networking" record.
//
// The coders walk the stored layout with a cursor, so the byte-swap codes the
// preference mechanism applies and the coders here can be compared byte for
// byte. game_seconds_remaining travels unconverted (its two bytes as they lie
// in memory), as the stored form has always kept it.
#include "net_game_descriptions.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "errors.h"
#include "new_game.h"
#include "plugins.h"
#include "services_dialogs.h"
#include "services_metaserver.h"
#include "services_network.h"

namespace
{

// Converts game descriptions and the "networking" record between memory and their stored
// big-endian bytes, and builds, repairs, loads and saves them. The cursor pair walks the stored
// layout in field order, so each write step needs its matching read step at the same place.
// Decoding only copies values; verify_net_game_description then brings them into range, and
// verify_networking_preferences does the same for the whole record. One loaded copy of the record
// lives in networking_preferences_globals.data, which the read, write, load, save and release
// functions share. The hosting port is cached separately and supplies the port of a default
// record.
struct cursor_writer
{
	uint8_t *bytes;
	size_t at = 0;
	void u8(uint8_t v) { bytes[at++] = v; }
	void u16(uint16_t v) { store_be16(bytes + at, v); at += 2; }
	void u32(uint32_t v) { store_be32(bytes + at, v); at += 4; }
	void raw(const void *p, size_t n) { memcpy(bytes + at, p, n); at += n; }
};

// Mirror of cursor_writer. Nothing here checks bounds, so the public decoders compare the total
// size before they make a cursor.
struct cursor_reader
{
	const uint8_t *bytes;
	size_t at = 0;
	uint8_t u8() { return bytes[at++]; }
	uint16_t u16() { uint16_t v = load_be16(bytes + at); at += 2; return v; }
	uint32_t u32() { uint32_t v = load_be32(bytes + at); at += 4; return v; }
	void raw(void *p, size_t n) { memcpy(p, bytes + at, n); at += n; }
};

// The stored offsets equal those in memory: 32 + 64 + 32 = 128 bytes of text, the parameters up to
// 684, and 28 more bytes for the rest, 712 in all. A field added here must also be added to
// read_description and to the byte-swap codes.
void write_description(cursor_writer &out, const net_game_description &g)
{
	out.raw(g.name, sizeof(g.name));
	out.raw(g.map_name, sizeof(g.map_name));
	out.raw(g.password, sizeof(g.password));
	// The parameter coder writes straight into the buffer and knows nothing of the cursor, so the
	// cursor is moved past its bytes by hand.
	encode_new_game_parameter_data(&g.parameters, out.bytes + out.at);
	out.at += NEW_GAME_PARAMETER_DATA_SIZE;
	out.u32(g.host);
	out.u32(uint32_t(g.ping_time));
	out.u16(g.port);
	out.u16(g.flags);
	out.u32(uint32_t(g.game_id));
	out.u32(uint32_t(g.public_tags_checksum));
	out.u32(uint32_t(g.private_tags_checksum));
	out.u8(g.player_count);
	out.u8(g.unused_char);
	// Copied raw to match the codes, whose closing 4 covers player_count, unused_char and these
	// two bytes without conversion.
	out.raw(&g.game_seconds_remaining, sizeof(g.game_seconds_remaining));
}

// Must read in exactly the order write_description writes. The strings arrive as stored and may
// lack a closing zero until the record is verified.
void read_description(cursor_reader &in, net_game_description &g)
{
	in.raw(g.name, sizeof(g.name));
	in.raw(g.map_name, sizeof(g.map_name));
	in.raw(g.password, sizeof(g.password));
	decode_new_game_parameter_data(in.bytes + in.at, &g.parameters);
	in.at += NEW_GAME_PARAMETER_DATA_SIZE;
	g.host = in.u32();
	g.ping_time = int32_t(in.u32());
	g.port = in.u16();
	g.flags = in.u16();
	g.game_id = int32_t(in.u32());
	g.public_tags_checksum = int32_t(in.u32());
	g.private_tags_checksum = int32_t(in.u32());
	g.player_count = in.u8();
	g.unused_char = in.u8();
	in.raw(&g.game_seconds_remaining, sizeof(g.game_seconds_remaining));
}

// Clearing the whole field first and copying at most size - 1 characters leaves a closing zero
// even when the source is cut. It also leaves no old bytes behind the text, which matters because
// the whole field is stored. A null source gives an empty string.
void copy_text(char *destination, size_t size, const char *source)
{
	memset(destination, 0, size);
	if (source) strncpy(destination, source, size - 1);
}

// Reads the scenario tag and plugin list from the game's own parameters, so those must be set
// before the call. The result of the lookup is not used: the field is cleared first and closed
// afterwards, so it ends inside its 64 bytes either way.
void look_up_map_name(net_game_description *game)
{
	const new_game_parameter_data &p = game->parameters;
	memset(game->map_name, 0, sizeof(game->map_name));
	get_mesh_display_name_in_plugin_list(p.scenario_tag, game->map_name, NETGAME_MAP_NAME_LENGTH, p.plugin_data, NEW_GAME_PLUGIN_DATA_SIZE);
	game->map_name[NETGAME_MAP_NAME_LENGTH - 1] = 0;
}

// Uses the plugin decoder only for its verdict. The indexes are thrown away, and a null error
// buffer of size 0 asks for no message.
bool plugins_all_installed(const uint8_t plugin_data[NEW_GAME_PLUGIN_DATA_SIZE])
{
	int16_t indexes[MAXIMUM_ENCODED_PLUGINS];
	int16_t count = 0;
	return tag_file_plugins_decode(indexes, &count, plugin_data, NEW_GAME_PLUGIN_DATA_SIZE, nullptr, 0);
}

// Overwrites these fields without looking at their old values. The two names are closed at index
// MAXIMUM_PLAYER_NAME_LENGTH, so their fields hold one byte more than that length.
void repair_player(new_player_data *player)
{
	player->team_index = -1;
	player->type = _player_type_human;
	player->flags = 1; // uses its appearance colours
	player->version = CURRENT_GAME_VERSION;
	player->build_number = 402;
	player->appearance.name[MAXIMUM_PLAYER_NAME_LENGTH] = 0;
	player->appearance.team_name[MAXIMUM_PLAYER_NAME_LENGTH] = 0;
}

// Cache behind get_net_hosting_prefs. It has static storage, so read starts false and the first
// request loads the file.
struct net_hosting_globals
{
	bool read;
	poweruser_net_hosting_values values;
} hosting_globals;

} // namespace

// A plain number in the list is a run of bytes left as it lies, such as the 32 of the name; _2byte
// and _4byte mark values to be swapped. The assertion below catches a list whose total no longer
// matches the record.
constexpr byte_swap_code net_game_description_byte_swap_codes[] = {_begin_bs_array, 1,
	NET_GAME_DESCRIPTION_BYTE_SWAP_FIELDS,
	_end_bs_array};
static_assert(byte_swap_description_size(net_game_description_byte_swap_codes) == NET_GAME_DESCRIPTION_SIZE);

// The description's 712 bytes are followed by 124 for the player, 4 for the protocol, 2 + 2 for
// unused_short and plugin_count, then the plugin data and last_host, which makes 1612.
constexpr byte_swap_code networking_preferences_byte_swap_codes[] = {_begin_bs_array, 1,
	NET_GAME_DESCRIPTION_BYTE_SWAP_FIELDS,
	// the player
	_2byte, _2byte, _2byte, _2byte, _4byte, _4byte, _4byte, _4byte, _4byte, 2, _2byte, _2byte, 6,
	_2byte, _2byte, 32, 32, _2byte, _2byte, _2byte, _2byte, _2byte, _2byte, _2byte, _2byte,
	_4byte, _2byte, _2byte, NEW_GAME_PLUGIN_DATA_SIZE, NETWORKING_LAST_HOST_SIZE,
	_end_bs_array};
static_assert(byte_swap_description_size(networking_preferences_byte_swap_codes) == NETWORKING_PREFERENCES_SIZE);

// Ties the record to the preference mechanism: its name, size and version, the functions that fill
// in defaults and repair it, and the codes that convert it. The last member is the loaded record,
// null until something is read.
preferences_globals networking_preferences_globals = {"networking", NETWORKING_PREFERENCES_SIZE, NETWORKING_PREFERENCES_VERSION_NUMBER,
	default_networking_preferences, verify_networking_preferences, networking_preferences_byte_swap_codes, PREFERENCES_GLOBALS_VERSION_CODE, nullptr};

void encode_net_game_description(const net_game_description *game, uint8_t bytes[NET_GAME_DESCRIPTION_SIZE])
{
	cursor_writer out{bytes};
	write_description(out, *game);
}

// The exact size test comes first because the cursor reads all 712 bytes without further checks.
bool decode_net_game_description(const void *bytes, size_t size, net_game_description *game)
{
	if (!bytes || size != NET_GAME_DESCRIPTION_SIZE) return false;
	cursor_reader in{static_cast<const uint8_t *>(bytes)};
	read_description(in, *game);
	return true;
}

void encode_networking_preferences(const networking_preferences *preferences, uint8_t bytes[NETWORKING_PREFERENCES_SIZE])
{
	cursor_writer out{bytes};
	write_description(out, preferences->game);
	// The player has its own coder, which is handed the current position; the cursor is then
	// advanced by the player's fixed size.
	encode_new_player_data(&preferences->player, bytes + out.at);
	out.at += NEW_PLAYER_DATA_SIZE;
	out.u32(preferences->protocol_type);
	out.u16(uint16_t(preferences->unused_short));
	out.u16(uint16_t(preferences->plugin_count));
	out.raw(preferences->plugin_data, sizeof(preferences->plugin_data));
	out.raw(preferences->last_host, sizeof(preferences->last_host));
}

bool decode_networking_preferences(const void *bytes, size_t size, networking_preferences *preferences)
{
	if (!bytes || size != NETWORKING_PREFERENCES_SIZE) return false;
	cursor_reader in{static_cast<const uint8_t *>(bytes)};
	read_description(in, preferences->game);
	// Cleared straight after the read, so a password found in stored bytes never reaches the
	// caller.
	memset(preferences->game.password, 0, sizeof(preferences->game.password));
	decode_new_player_data(in.bytes + in.at, &preferences->player);
	in.at += NEW_PLAYER_DATA_SIZE;
	preferences->protocol_type = in.u32();
	preferences->unused_short = int16_t(in.u16());
	preferences->plugin_count = int16_t(in.u16());
	in.raw(preferences->plugin_data, sizeof(preferences->plugin_data));
	in.raw(preferences->last_host, sizeof(preferences->last_host));
	return true;
}

// Builds from a zeroed record, so fields not set here, such as game_id and the checksums, are 0.
// The parameters must not point into game_data, since the memset would wipe them before they are
// copied.
void build_net_game_description(net_game_description *game_data, const char *game_name, const char *password,
	const new_game_parameter_data *parameters, uint16_t port, uint16_t flags, int16_t player_count)
{
	memset(game_data, 0, sizeof(*game_data));
	copy_text(game_data->name, sizeof(game_data->name), game_name);
	copy_text(game_data->password, sizeof(game_data->password), password);
	game_data->parameters = *parameters;
	game_data->host = 0;
	game_data->ping_time = NET_GAME_PING_NOT_MEASURED;
	game_data->port = port;
	game_data->flags = flags;
	// Has to follow the copy of the parameters, which hold the tag and plugins that the lookup
	// uses.
	look_up_map_name(game_data);
	// The flag follows the password actually stored, whatever the caller passed in flags. With an
	// empty password a passed value of 3 becomes 1, and with a password 1 becomes 3.
	if (game_data->password[0]) game_data->flags |= _net_game_has_password_flag;
	else game_data->flags &= uint16_t(~_net_game_has_password_flag);
	game_data->player_count = uint8_t(player_count);
}

bool verify_net_game_description(net_game_description *game, bool scenario_can_be_none)
{
	game->name[NETGAME_NAME_LENGTH - 1] = 0;
	game->password[NETGAME_PASSWORD_LENGTH - 1] = 0;
	game->map_name[NETGAME_MAP_NAME_LENGTH - 1] = 0;
	new_game_parameter_data &p = game->parameters;
	p.type = _game_type_networked;
	// The unsigned cast lets one comparison catch both ends: -1 becomes 65535, which is above 14,
	// so it is replaced like 15 would be.
	if (uint16_t(p.scoring) > 14) p.scoring = 2;
	if (p.option_flags & 0x80000000u) p.option_flags = 16436;
	if (uint16_t(p.difficulty_level) > 4) p.difficulty_level = _difficulty_normal;
	p.version = CURRENT_GAME_VERSION;
	// The old version bits must be cleared before the new ones are added, because an OR cannot
	// turn a bit off. The value stored is 5 - 2 = 3.
	p.option_flags &= ~(_game_option_version_modifier_flag | GAME_OPTION_PATCH_VERSION_MASK);
	p.option_flags |= uint32_t(CURRENT_NET_GAME_MINOR_VERSION - 2) << _game_option_patch_version_bit0;
	// A tag of NONE is kept only when the caller allows it; otherwise it goes through the lookup
	// like any other tag.
	const bool no_scenario = scenario_can_be_none && p.scenario_tag == tag(NONE);
	if (!no_scenario)
	{
		char name[NETGAME_MAP_NAME_LENGTH];
		// The name is only a by-product; what counts is whether the mesh is found with the game's
		// plugins. If not, the cooperative option chooses between the two default maps.
		if (!get_mesh_display_name_in_plugin_list(p.scenario_tag, name, sizeof(name), p.plugin_data, NEW_GAME_PLUGIN_DATA_SIZE))
			p.scenario_tag = (p.option_flags & _game_option_cooperative_flag) ? DEFAULT_COOPERATIVE_MAP_TAG : DEFAULT_NETWORK_MAP_TAG;
	}
	// One plugin that cannot be decoded drops the whole list, and the count is zeroed with it so
	// that the two agree.
	if (!plugins_all_installed(p.plugin_data))
	{
		memset(p.plugin_data, 0, sizeof(p.plugin_data));
		p.plugin_count = 0;
	}
	return true;
}

bool valid_netgame_name(const char *name)
{
	if (!name) return false;
	// The cast is needed because isgraph is undefined for negative values, which a plain char
	// above 127 can give. A name of three spaces is refused, while " a " passes.
	for (const char *c = name; *c; ++c)
		if (isgraph(static_cast<unsigned char>(*c))) return true;
	return false;
}

// Returns a pointer to the cached values, reading the file on the first call only. After the range
// check the port lies in 1-65535, so callers can narrow it to 16 bits without loss; a setting of
// 70000 becomes 3453.
const poweruser_net_hosting_values *get_net_hosting_prefs(void)
{
	if (!hosting_globals.read)
	{
		hosting_globals.read = true;
		inifile_readsec(&poweruser_net_hosting_section);
		hosting_globals.values = poweruser_net_hosting;
		const int32_t port = hosting_globals.values.port_number;
		if (port < 1 || port > 65535)
		{
			log_message(VAEL_HERE, "Net.Hosting:PortNumber %d is not a port; %d is used", int(port), int(WELLKNOWN_VAEL_PORT));
			hosting_globals.values.port_number = WELLKNOWN_VAEL_PORT;
		}
		else if (port != WELLKNOWN_VAEL_PORT)
		{
			log_message(VAEL_HERE, "Using Game Hosting Port Number = %d", int(port));
		}
	}
	return &hosting_globals.values;
}

// Puts back the unread state, so the next get_net_hosting_prefs reads the section again. A pointer
// obtained earlier still points at this storage and sees zeros until then.
void reset_net_hosting_prefs(void)
{
	hosting_globals = net_hosting_globals{};
}

uint16_t get_game_minor_version(const net_game_description *game)
{
	return uint16_t(game_options_patch_version(game->parameters.option_flags));
}

uint16_t get_current_minor_version(void)
{
	return CURRENT_NET_GAME_MINOR_VERSION;
}

// Fills in a whole record from nothing. Whatever is not set after the memset stays zero, including
// protocol_type, the plugin choice and last_host.
void default_networking_preferences(void *data)
{
	networking_preferences *record = static_cast<networking_preferences *>(data);
	memset(record, 0, sizeof(*record));

	new_game_data defaults;
	memset(&defaults, 0, sizeof(defaults));
	get_default_new_game_data(&defaults, _game_type_networked, DEFAULT_NETWORK_MAP_TAG);
	net_game_description &game = record->game;
	game.parameters = defaults.parameters;
	copy_text(game.name, sizeof(game.name), get_networking_string(_default_game_name_index));
	game.host = 0;
	game.ping_time = NET_GAME_PING_NOT_MEASURED;
	game.flags = 0;
	game.port = uint16_t(get_net_hosting_prefs()->port_number);
	look_up_map_name(&game);
	game.player_count = 1;

	new_player_data &player = record->player;
	player.team_index = -1;
	player.type = _player_type_human;
	player.flags = 1;
	player.team_captain_identifier = 0xFFFFFFFFu;
	player.appearance.coat_of_arms_bitmap_index = 0;
	player.appearance.caste_bitmap_index = 0;
	get_name_from_system(player.appearance.name, MAXIMUM_PLAYER_NAME_LENGTH + 1, false);
	// Closed before the team name is built from it below.
	player.appearance.name[MAXIMUM_PLAYER_NAME_LENGTH] = 0;
	const char *format = get_networking_string(_default_team_name_formatting_index);
	// Accepts the format only if its single percent sign is the one in "%s". "Team %s" with the
	// name Bob gives "Team Bob", while "%s 100%" has a second sign and falls back to the plain
	// player name. The text is joined by hand and never passed to printf.
	if (format && strstr(format, "%s") && !strchr(strchr(format, '%') + 1, '%'))
	{
		// The format comes from the data: only a single %s is used as one.
		const char *at = strstr(format, "%s");
		const std::string team = std::string(format, size_t(at - format)) + player.appearance.name + (at + 2);
		copy_text(player.appearance.team_name, MAXIMUM_PLAYER_NAME_LENGTH + 1, team.c_str());
	}
	else
	{
		copy_text(player.appearance.team_name, MAXIMUM_PLAYER_NAME_LENGTH + 1, player.appearance.name);
	}
	player.appearance.primary_color = rgb_color{22936, 2291, 12107, 0};
	player.appearance.secondary_color = rgb_color{50212, 36018, 6695, 0};
	player.version = CURRENT_GAME_VERSION;
	player.build_number = 402;
}

bool verify_networking_preferences(void *data)
{
	networking_preferences *record = static_cast<networking_preferences *>(data);
	record->last_host[NETWORKING_LAST_HOST_SIZE - 1] = 0;
	// A password never stays in the stored record.
	memset(record->game.password, 0, sizeof(record->game.password));
	// The password has just been removed, so the flag that announces one must go too.
	record->game.flags &= uint16_t(~_net_game_has_password_flag);
	// Passing false means that a scenario of NONE is also replaced by a default map.
	verify_net_game_description(&record->game, false);
	repair_player(&record->player);
	return true;
}

// Loads on first use and afterwards returns the same shared record, so changes made through the
// pointer are seen by later callers. The result can be null, and the callers here test for it.
networking_preferences *read_networking_preferences(void)
{
	if (!networking_preferences_globals.data) read_preferences_convert(&networking_preferences_globals, nullptr);
	return static_cast<networking_preferences *>(networking_preferences_globals.data);
}

// Does not load anything: with no record in memory it returns false. The password is cleared in
// the shared record itself, not just in what is written.
bool write_networking_preferences(void)
{
	networking_preferences *record = static_cast<networking_preferences *>(networking_preferences_globals.data);
	if (!record) return false;
	memset(record->game.password, 0, sizeof(record->game.password));
	return write_preferences(&networking_preferences_globals);
}

void release_networking_preferences(void)
{
	if (networking_preferences_globals.data) free_preferences(&networking_preferences_globals);
}

bool load_netgame_preferences(net_game_description *game, new_player_data *player, new_game_data *data, uint32_t *protocol)
{
	const networking_preferences *record = read_networking_preferences();
	if (!record) return false;
	if (game)
	{
		*game = record->game;
		memset(game->password, 0, sizeof(game->password));
	}
	if (player) *player = record->player;
	if (data)
	{
		// Only the plugin list and its count are changed in data; its other parameters stay as the
		// caller set them.
		if (plugins_all_installed(record->plugin_data))
		{
			memcpy(data->parameters.plugin_data, record->plugin_data, sizeof(record->plugin_data));
			data->parameters.plugin_count = record->plugin_count;
		}
		else
		{
			memset(data->parameters.plugin_data, 0, sizeof(data->parameters.plugin_data));
			data->parameters.plugin_count = 0;
		}
	}
	if (protocol) *protocol = record->protocol_type;
	return true;
}

// Starts from the loaded record, so a part passed as null keeps its stored value. A password
// copied in with the game is cleared by write_networking_preferences before the record is written.
void save_netgame_preferences(const net_game_description *game, const new_player_data *player, const new_game_data *data, const uint32_t *protocol)
{
	networking_preferences *record = read_networking_preferences();
	if (!record) return;
	if (game) record->game = *game;
	if (player) record->player = *player;
	if (protocol) record->protocol_type = *protocol;
	if (data)
	{
		memcpy(record->plugin_data, data->parameters.plugin_data, sizeof(record->plugin_data));
		record->plugin_count = data->parameters.plugin_count;
	}
	write_networking_preferences();
}

// Tests run from version to checksum to plugins, and the first failure decides. Nothing is written
// to error when the checksum differs, so a caller that shows the text should set it to empty
// beforehand.
bool is_net_game_valid(const net_game_description *description, bool use_checksum, char *error)
{
	// The upper 16 bits are ignored: 0x00010880 counts as 2176 and passes.
	const int32_t version = int32_t(uint32_t(description->parameters.version) & 0xFFFFu);
	if (version < 2151 || version > 2199)
	{
		if (error)
			snprintf(error, NET_GAME_VALIDITY_ERROR_SIZE, "Game versions don't match. The game is being played using %s.\r",
				get_version_string(version, true));
		return false;
	}
	if (use_checksum && metaserver_connected() && uint32_t(description->public_tags_checksum) != tag_files_get_foundation_checksum()) return false;
	int16_t indexes[MAXIMUM_ENCODED_PLUGINS];
	int16_t count = 0;
	return tag_file_plugins_decode(indexes, &count, description->parameters.plugin_data, NEW_GAME_PLUGIN_DATA_SIZE, error,
		error ? NET_GAME_VALIDITY_ERROR_SIZE : 0);
}
