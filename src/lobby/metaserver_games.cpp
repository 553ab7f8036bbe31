// metaserver_games: the game data block, game lists, announcing and scoring.
#include "metaserver_games.h"

#include <algorithm>
#include <cstring>

#include "errors.h"
#include "metaserver_login.h"
#include "metaserver_rooms.h"
#include "metaserver_session.h"
#include "net_packets.h"
#include "network_session.h"
#include "new_game.h"
#include "plugins.h"
#include "post_game_report.h"
#include "preferences.h"

namespace
{

// Encodes hosted games into lobby packets and decodes the lobby's game lists for the dialog. Going
// out, synchronize_game_with_metaserver turns a description into a data block and hands it to the
// add, change or remove senders, which build into the shared outgoing buffer and send at once. The
// connection's game_created flag orders them: change, remove, scoring reset and start send nothing
// until a game was added. Coming in, handle_metaserver_game_message walks a packet's entries,
// decodes each block and passes it to the dialog's hooks. The preferred-game query is kept here
// between sends.
game_search_query query = {-1, -1, 2, 2, 2, 2, 2, 0, "", ""};

// The six letters that stand for a password the lobby never carries.
const char *const PASSWORD_PLACEHOLDER = "xxxxxx";

// The builders write straight into outgoing_buffer, so a sender needs the buffer as well as the
// connection.
bool connected(void)
{
	return metaserver_globals.connected && metaserver_globals.outgoing_buffer;
}

// Sends the first `length` bytes of the shared buffer, so a packet must be sent before the next
// one is built.
void send_built(uint16_t length)
{
	my_send_command(metaserver_globals.outgoing_buffer, length);
}

// The twelve bytes after the encoded parameters are two four-byte checksums, two bytes of flags,
// the player count and a zero byte. The fixed offsets from 556 on depend on this sum.
static_assert(NEW_GAME_PARAMETER_DATA_SIZE + 12 == METASERVER_GAME_DESCRIPTION_SIZE);

// Only the two names and the scoring type count here; a query that sets nothing but teams or
// alliances is still empty, and so is the initial one.
bool query_is_empty(const game_search_query &q)
{
	return !q.sz_game_name[0] && !q.sz_map_name[0] && q.s_game_scoring == -1;
}

void cut(char *text, size_t keep)
{
	if (strlen(text) > keep) text[keep] = 0;
}

} // namespace

// Changes the caller's description too: its version is set and its name and map name are cut to 31
// and 63 characters. Callers that must keep theirs pass a copy.
int32_t net_game_description_to_metaserver_packet(uint8_t *buffer, net_game_description *description)
{
	description->parameters.version = METASERVER_GAME_VERSION;
	new_game_parameter_data parameters = description->parameters;
	// The room goes into the local copy only, so the description keeps its own room id.
	parameters.room_id = metaserver_global_context.desired_room;
	encode_new_game_parameter_data(&parameters, buffer);
	uint16_t flags = description->flags;
	// Of the password only this flag bit travels, never the text.
	if (description->password[0]) flags |= _net_game_has_password_flag;
	store_be32(buffer + 556, tag_files_get_foundation_checksum());
	store_be32(buffer + 560, uint32_t(description->private_tags_checksum));
	store_be16(buffer + 564, flags);
	buffer[566] = description->player_count;
	buffer[567] = 0;
	cut(description->name, 31);
	cut(description->map_name, 63);
	int32_t length = METASERVER_GAME_DESCRIPTION_SIZE;
	// Both texts follow the fixed part with their terminators, name first: "abc" and "de" add 4 +
	// 3 = 7 bytes to the length.
	for (const char *text : {description->name, description->map_name})
	{
		const size_t size = strlen(text);
		memcpy(buffer + length, text, size + 1);
		length += int32_t(size) + 1;
	}
	if (length >= MAXIMUM_METASERVER_GAME_DATA_SIZE) log_message(VAEL_HERE, "assert: %s", "length>=0 && length<MAXIMUM_METASERVER_GAME_DATA_SIZE");
	return length;
}

bool metaserver_game_packet_to_net_game_description(const uint8_t *block, int32_t length, net_game_description *description, const metaserver_game_aux_data &aux)
{
	// A block without the whole fixed part is refused before the description is touched.
	if (length <= METASERVER_GAME_DESCRIPTION_SIZE - 1) return false;
	memset(description, 0, sizeof(*description));
	decode_new_game_parameter_data(block, &description->parameters);
	description->public_tags_checksum = int32_t(load_be32(block + 556));
	description->private_tags_checksum = int32_t(load_be32(block + 560));
	description->flags = load_be16(block + 564);
	description->player_count = block[566];
	const uint8_t *end = block + length;
	// The returned position is where the map name starts; `end` bounds both reads to the block.
	const uint8_t *at = extract_string(description->name, block + METASERVER_GAME_DESCRIPTION_SIZE, NETGAME_NAME_LENGTH, end);
	extract_string(description->map_name, at, NETGAME_MAP_NAME_LENGTH, end);
	if (description->flags & _net_game_has_password_flag) strlcpy(description->password, PASSWORD_PLACEHOLDER, sizeof(description->password));
	description->host = aux.host;
	description->port = aux.port;
	description->game_id = aux.game_id;
	// The description holds 16 bits, so 40000 seconds become 32767 instead of wrapping negative.
	description->game_seconds_remaining = int16_t(std::clamp<int32_t>(aux.seconds_remaining, INT16_MIN, INT16_MAX));

	// Older minor versions listed the foundation checksum before the later
	// patches: bring it to what this client computes.
	const int16_t game_minor = game_options_patch_version(description->parameters.option_flags);
	const int16_t current_minor = tag_files_get_patch_version();
	if (game_minor < current_minor)
	{
		// XOR undoes itself, so this takes out the game's own minor number and puts in the current
		// one, then folds in each later patch. From minor 3 to 5 the checksum is XORed with 1,
		// with 3, and with the checksums of patches 4 and 5.
		uint32_t checksum = uint32_t(description->public_tags_checksum);
		checksum ^= uint32_t(game_minor - 2);
		checksum ^= uint32_t(current_minor - 2);
		for (int16_t minor = int16_t(game_minor + 1); minor <= current_minor; ++minor) checksum ^= tag_files_get_patch_checksum(minor);
		description->public_tags_checksum = int32_t(checksum);
	}
	return true;
}

// Walks from the first entry on every call, since entries vary in size. The outputs are written
// only on success, and the block points into the packet, so it lasts no longer than the packet
// does.
bool get_indexed_game_data_from_packet(const uint8_t *packet, int32_t length, int32_t index, metaserver_game_aux_data *aux, const uint8_t **block, int16_t *block_length)
{
	int32_t at = 8;
	// With a length of 140 and one entry of 100 data bytes, entry 0 starts at 8 and ends at 140;
	// index 1 finds nothing left and the result is false.
	for (int32_t entry = 0; length - at > 32; ++entry)
	{
		const metaserver_game_aux_data head = read_game_aux_data(packet + at);
		// A size that is negative or runs past the packet ends the walk, so entries behind it are
		// not reached either.
		if (head.game_data_size < 0 || head.game_data_size > length - at - 32) return false;
		if (entry == index)
		{
			*aux = head;
			*block = packet + at + 32;
			*block_length = head.game_data_size;
			return true;
		}
		at += 32 + head.game_data_size;
	}
	return false;
}

void add_game_to_room_list(uint16_t port, int16_t order, const void *data, int32_t length)
{
	if (!connected()) return;
	send_built(build_game_packet(metaserver_globals.outgoing_buffer, port, order, data, length));
	metaserver_globals.game_created = true;
}

void change_game_data(uint16_t port, int16_t order, const void *data, int32_t length)
{
	if (!connected() || !metaserver_globals.game_created) return;
	send_built(build_game_packet(metaserver_globals.outgoing_buffer, port, order, data, length));
}

void remove_game_from_room_list(void)
{
	if (!connected() || !metaserver_globals.game_created) return;
	send_built(build_remove_game_packet(metaserver_globals.outgoing_buffer));
	// A second removal then sends nothing, and changes stay silent until a game is added again.
	metaserver_globals.game_created = false;
}

void reset_metaserver_game_scoring(void)
{
	if (!connected() || !metaserver_globals.game_created) return;
	send_built(build_reset_game_packet(metaserver_globals.outgoing_buffer));
}

void send_start_game_to_metaserver(int32_t game_time_in_seconds)
{
	if (!connected() || !metaserver_globals.game_created) return;
	send_built(build_start_game_packet(metaserver_globals.outgoing_buffer, game_time_in_seconds));
}

void send_game_start_player_list(int32_t game_id, const uint32_t *player_ids, int32_t count)
{
	if (!connected()) return;
	count = std::clamp<int32_t>(count, 0, MAXIMUM_PLAYERS_PER_METASERVER_HOSTED_GAME);
	uint16_t length = start_building_game_player_list_packet(metaserver_globals.outgoing_buffer, game_id);
	// Each call returns the packet's new length, and the last one is sent; with no players the
	// bare header goes out.
	for (int32_t index = 0; index < count; ++index) length = add_game_player_data_to_packet(metaserver_globals.outgoing_buffer, player_ids[index]);
	send_built(length);
}

void send_game_over_player_scores(int32_t game_id, const orvane_net_game_standings &standings)
{
	if (!connected()) return;
	send_built(build_game_score_packet(metaserver_globals.outgoing_buffer, game_id, standings));
}

void synchronize_game_with_metaserver(int16_t verb, const net_game_description *description, uint16_t flags)
{
	const uint16_t port = uint16_t(poweruser_net_hosting.port_number);
	// Encoding alters its description, so it works on a copy; a null description, enough for a
	// delete, becomes a zeroed one.
	net_game_description listed = description ? *description : net_game_description{};
	listed.port = port;
	listed.flags = flags;
	uint8_t block[MAXIMUM_METASERVER_GAME_DATA_SIZE + 128];
	const int32_t length = net_game_description_to_metaserver_packet(block, &listed);
	// The order game option travels as bit 15 of the order flag.
	const int16_t order = (listed.parameters.option_flags & (1u << 15)) ? int16_t(0x8000) : int16_t(0);
	switch (verb)
	{
	case _synchronize_with_metaserver_create_game_verb:
		add_game_to_room_list(port, order, block, length);
		break;
	case _synchronize_with_metaserver_change_game_verb:
		change_game_data(port, order, block, length);
		break;
	case _synchronize_with_metaserver_delete_game_verb:
		remove_game_from_room_list();
		break;
	default:
		log_message(VAEL_HERE, "halt");
		break;
	}
}

void synchronize_hosted_game_with_metaserver(const net_game_description *description, uint16_t flags)
{
	synchronize_game_with_metaserver(_synchronize_with_metaserver_change_game_verb, description, flags);
}

void start_metaserver_netgame_for_scoring(int32_t metaserver_game_id, const uint32_t *player_ids, int32_t player_count, int32_t time_limit_in_seconds)
{
	if (!metaserver_connected_now()) return;
	// The reset goes first, then the players, then the start with its time limit. Reset and start
	// also need a listed game, while the player list needs only the connection.
	reset_metaserver_game_scoring();
	send_game_start_player_list(metaserver_game_id, player_ids, player_count);
	send_start_game_to_metaserver(time_limit_in_seconds);
}

void metaserver_handle_network_endgame(int32_t metaserver_game_id, bool)
{
	if (!metaserver_connected_now() || network_flags.do_not_report_scoring) return;
	const orvane_net_game_standings *standings = get_orvane_net_game_standings();
	if (standings) send_game_over_player_scores(metaserver_game_id, *standings);
}

void set_preferred_game_query(const game_search_query &given)
{
	query = given;
	// The names are later read as C strings, so both are terminated whatever the caller filled in.
	query.sz_game_name[sizeof(query.sz_game_name) - 1] = 0;
	query.sz_map_name[sizeof(query.sz_map_name) - 1] = 0;
	send_preferred_game_query();
}

void send_preferred_game_query(void)
{
	if (!connected() || query_is_empty(query)) return;
	const game_search_query_fields fields = {{query.s_game_type, query.s_game_scoring, query.veterans, query.unit_trading, query.teams, query.alliances, query.enemy_visibility, 0}, query.sz_game_name, query.sz_map_name};
	send_built(build_game_search_query_packet(metaserver_globals.outgoing_buffer, fields));
}

const game_search_query &get_preferred_game_query(void)
{
	return query;
}

void handle_metaserver_game_message(int16_t message, const void *data, int32_t length)
{
	const lobby_dialog_hooks &hooks = get_lobby_dialog_hooks();
	if (!hooks.dialog_open || !hooks.dialog_open() || !data) return;
	const uint8_t *packet = static_cast<const uint8_t *>(data);
	const int16_t list = message == _game_list_pref_message ? _preferred_game_list : _room_game_list;
	metaserver_game_aux_data aux;
	const uint8_t *block;
	int16_t block_length;
	uint32_t hosts[256];
	int32_t host_count = 0;
	for (int32_t index = 0; get_indexed_game_data_from_packet(packet, length, index, &aux, &block, &block_length); ++index)
	{
		// Noted before decoding, so an entry whose block is too short still has its host in the
		// list given to the prune hook.
		if (host_count < 256) hosts[host_count++] = aux.host;
		net_game_description description;
		if (!metaserver_game_packet_to_net_game_description(block, block_length, &description, aux)) continue;
		if (list == _room_game_list && aux.verb > _change_game_verb)
		{
			log_message(VAEL_HERE, "halt");
			continue;
		}
		// Preferred games are passed on as changes whatever verb their entry carries; room games
		// keep their own.
		if (hooks.game_list_entry) hooks.game_list_entry(list, list == _preferred_game_list ? uint8_t(_change_game_verb) : aux.verb, &description);
	}
	if (list == _preferred_game_list && hooks.prune_preferred_games) hooks.prune_preferred_games(hosts, host_count);
	if (hooks.refresh_room_counts) hooks.refresh_room_counts();
}
