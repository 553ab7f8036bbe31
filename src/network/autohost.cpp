// autohost: the playlist record, the playlist's order and the start rules.
#include "autohost.h"

#include <cstdio>
#include <cstring>

#include "game_packets.h"
#include "network_clock.h"
#include "network_session.h"
#include "pregame_players.h"

namespace
{

// Runs unattended hosting: it keeps a playlist of game descriptions as a preferences record, steps
// through it, and decides when an open game starts. The record is loaded on first use, and the
// next entry is copied into the shared autohost state. Once autohost_pregame_opened has stamped
// the opening time, repeated calls to autohost_pregame_step count who is ready, run or abort the
// countdown, and act on the game only through the procs passed in.
constexpr byte_swap_code autohost_preferences_byte_swap_codes[] = {_begin_bs_array, 1,
	_begin_bs_array, MAXIMUM_AUTOHOST_PLAYLIST_ENTRIES, NET_GAME_DESCRIPTION_BYTE_SWAP_FIELDS, _end_bs_array,
	_end_bs_array};
// Fails the build if the field list and the stored record size drift apart.
static_assert(byte_swap_description_size(autohost_preferences_byte_swap_codes) == AUTOHOST_PREFERENCES_SIZE);

// Applied to default entries and again on verifying, so a loaded record can't switch the observer
// flag off.
void observe(net_game_description *entry)
{
	entry->parameters.option_flags |= _game_option_server_is_observer_flag;
}

void stop_countdown(void)
{
	autohost.countdown_running = false;
	autohost.autohost_countdown_start = 0;
}

} // namespace

autohost_globals autohost;

preferences_globals autohost_preferences_globals = {"autohost", AUTOHOST_PREFERENCES_SIZE, AUTOHOST_PREFERENCES_VERSION_NUMBER,
	default_autohost_preferences, verify_autohost_preferences, autohost_preferences_byte_swap_codes, PREFERENCES_GLOBALS_VERSION_CODE, nullptr};

void encode_autohost_preferences(const autohost_preferences *preferences, uint8_t bytes[AUTOHOST_PREFERENCES_SIZE])
{
	for (int i = 0; i < MAXIMUM_AUTOHOST_PLAYLIST_ENTRIES; ++i)
		encode_net_game_description(&preferences->playlist[i], bytes + size_t(i) * NET_GAME_DESCRIPTION_SIZE);
}

// Only a buffer of exactly the record's size is accepted; otherwise preferences is left untouched.
bool decode_autohost_preferences(const void *bytes, size_t size, autohost_preferences *preferences)
{
	if (!bytes || size != AUTOHOST_PREFERENCES_SIZE) return false;
	const uint8_t *at = static_cast<const uint8_t *>(bytes);
	for (int i = 0; i < MAXIMUM_AUTOHOST_PLAYLIST_ENTRIES; ++i)
		decode_net_game_description(at + size_t(i) * NET_GAME_DESCRIPTION_SIZE, NET_GAME_DESCRIPTION_SIZE, &preferences->playlist[i]);
	return true;
}

void default_autohost_preferences(void *data)
{
	autohost_preferences *record = static_cast<autohost_preferences *>(data);
	memset(record, 0, sizeof(*record));
	new_game_data defaults;
	memset(&defaults, 0, sizeof(defaults));
	get_default_new_game_data(&defaults, _game_type_networked, DEFAULT_NETWORK_MAP_TAG);
	const uint16_t port = uint16_t(get_net_hosting_prefs()->port_number);
	for (int i = 0; i < MAXIMUM_AUTOHOST_PLAYLIST_ENTRIES; ++i)
	{
		net_game_description *entry = &record->playlist[i];
		build_net_game_description(entry, "Autohosted Game", "", &defaults.parameters, port, 0, 1);
		observe(entry);
		entry->parameters.plugin_count = 0;
		memset(entry->parameters.plugin_data, 0, sizeof(entry->parameters.plugin_data));
		// Only the first entry keeps the default map. NONE as the scenario tag marks the others as
		// unused.
		if (i > 0) entry->parameters.scenario_tag = tag(NONE);
	}
}

// Entries are corrected in place, and the answer is true whatever the check of an entry reports.
bool verify_autohost_preferences(void *data)
{
	autohost_preferences *record = static_cast<autohost_preferences *>(data);
	for (net_game_description &entry : record->playlist)
	{
		verify_net_game_description(&entry, true);
		observe(&entry);
	}
	return true;
}

// Reads from storage only while no record is loaded. The result may be null, which
// get_next_autohosted_game_description allows for.
autohost_preferences *read_autohost_preferences(void)
{
	if (!autohost_preferences_globals.data) read_preferences_convert(&autohost_preferences_globals, nullptr);
	return static_cast<autohost_preferences *>(autohost_preferences_globals.data);
}

bool write_autohost_preferences(void)
{
	return autohost_preferences_globals.data && write_preferences(&autohost_preferences_globals);
}

void release_autohost_preferences(void)
{
	if (autohost_preferences_globals.data) free_preferences(&autohost_preferences_globals);
}

bool autohost_entry_used(const net_game_description *entry)
{
	return entry->parameters.scenario_tag != tag(NONE);
}

net_game_description *get_current_autohosted_game_description(void)
{
	return &autohost.current_autohosted_game;
}

// Advances by one and returns to entry 0 at the end or at the first unused entry. With entries 0
// to 2 used, index 2 is followed by 0. Entries behind a gap are therefore not reached, so the
// playlist must be filled from the front. Without a record the current description stays as it
// was.
net_game_description *get_next_autohosted_game_description(void)
{
	const autohost_preferences *record = read_autohost_preferences();
	int16_t next = int16_t(autohost.playlist_index + 1);
	if (next < 0 || next >= MAXIMUM_AUTOHOST_PLAYLIST_ENTRIES) next = 0;
	if (record && !autohost_entry_used(&record->playlist[next])) next = 0;
	autohost.playlist_index = next;
	if (record) autohost.current_autohosted_game = record->playlist[next];
	return &autohost.current_autohosted_game;
}

// The host and anyone on the host's team are left out. A player without a captain counts as a team
// alone. If captain A has not agreed but teammate B and lone player C have, there are 3
// participants, 2 ready players and 2 ready teams.
autohost_readiness count_autohost_readiness(const new_player_data *players, int16_t count, uint32_t host_identifier)
{
	autohost_readiness readiness = {};
	auto counted = [&](const new_player_data &player) {
		return player.unique_identifier != host_identifier && player.team_captain_identifier != host_identifier;
	};
	for (int16_t i = 0; i < count; ++i)
	{
		const new_player_data &player = players[i];
		if (!counted(player)) continue;
		++readiness.participants;
		if (player.agreed_to_play)
		{
			++readiness.ready_players;
			if (player.team_captain_identifier == NO_TEAM_CAPTAIN) ++readiness.ready_teams;
		}
		if (player.team_captain_identifier == player.unique_identifier)
		{
			// A captain's team is ready once one of its players (the captain too) agreed.
			for (int16_t j = 0; j < count; ++j)
			{
				if (counted(players[j]) && players[j].team_captain_identifier == player.unique_identifier && players[j].agreed_to_play)
				{
					++readiness.ready_teams;
					break;
				}
			}
		}
	}
	return readiness;
}

bool autohost_game_may_start(const autohost_readiness *readiness, bool ranked_room, bool cooperative, uint32_t open_milliseconds)
{
	// Half is rounded up, so 5 participants need 3 ready. The room's minimum applies as well, and
	// a cooperative game needs one ready team where others need two.
	const int16_t half = int16_t((readiness->participants + 1) / 2);
	const int16_t minimum = ranked_room ? int16_t(MINIMUM_RANKED_NETPLAYER_COUNT) : int16_t(AUTOHOST_MINIMUM_UNRANKED_READY);
	return readiness->ready_players >= half && readiness->ready_players >= minimum && readiness->ready_teams >= (cooperative ? 1 : 2) &&
		open_milliseconds >= TIME_GAME_MUST_STAY_OPEN;
}

void autohost_say(const char *text)
{
	chat_appearance appearance = {};
	strlcpy(appearance.player_name, "Autohost", sizeof(appearance.player_name));
	send_chat_text(&appearance, text, kSendToAllPlayers, 0, _broadcast_chat_message, -1);
}

void autohost_pregame_opened(void)
{
	autohost.game_start_time = network_tick_count();
	stop_countdown();
}

// Meant to be called over and over while the game is open. Each call does at most one stage: a
// settings change, an abort, the start of the countdown, an announcement or the launch.
void autohost_pregame_step(const new_player_data *players, int16_t count, uint32_t host_identifier,
	bool ranked_room, bool cooperative, const autohost_pregame_procs *procs)
{
	if (autohost.change_settings && network_ticks_since(autohost.game_start_time) >= TIME_GAME_MUST_STAY_OPEN)
	{
		// Moving the opening time forward makes the game wait out the minimum open time again
		// before it can start.
		autohost.game_start_time += TIME_GAME_MUST_STAY_OPEN;
		autohost.change_settings = false;
		procs->handle_item(_autohost_game_options_item);
		return;
	}
	// Readiness is counted afresh on each call, so a player who leaves or withdraws during the
	// countdown can abort it.
	const autohost_readiness readiness = count_autohost_readiness(players, count, host_identifier);
	const bool may_start = autohost_game_may_start(&readiness, ranked_room, cooperative, network_ticks_since(autohost.game_start_time));
	if (!may_start)
	{
		if (autohost.countdown_running)
		{
			procs->say("Game start aborted.");
			stop_countdown();
			procs->set_item_enabled(_autohost_game_options_item, true);
			if (procs->game_is_closed()) procs->handle_item(_autohost_close_game_item);
		}
		return;
	}
	if (!autohost.countdown_running)
	{
		autohost.countdown_running = true;
		autohost.autohost_countdown_start = network_tick_count();
		autohost.autohost_countdown_next_update = 10;
		procs->say("Game will begin in 20 seconds...");
		return;
	}
	const uint32_t elapsed = network_ticks_since(autohost.autohost_countdown_start);
	// Tested before the announcements, so a late call launches the game without first catching up
	// on them.
	if (elapsed > AUTOHOST_COUNTDOWN_MSEC - 1)
	{
		procs->say("Starting game...");
		stop_countdown();
		// Collected first: deleting changes the list being read.
		uint32_t unready[MAXIMUM_PLAYERS_PER_MAP];
		int16_t unready_count = 0;
		for (int16_t i = 0; i < count && unready_count < MAXIMUM_PLAYERS_PER_MAP; ++i)
			if (!players[i].agreed_to_play && players[i].unique_identifier != host_identifier) unready[unready_count++] = players[i].unique_identifier;
		// Players who have not agreed are removed before the start item is handled; the host is
		// kept regardless.
		for (int16_t i = 0; i < unready_count; ++i) procs->delete_player(unready[i]);
		procs->handle_item(_autohost_start_item);
	}
	else if (elapsed >= uint32_t(autohost.autohost_countdown_next_update) * 1000u)
	{
		char text[64];
		// Announcements fall at 10 seconds, saying 10, and at 15 seconds, saying 5. The texts
		// count down from 20, so they must change along with AUTOHOST_COUNTDOWN_MSEC.
		snprintf(text, sizeof(text), "Game will begin in %d seconds...", int(20 - autohost.autohost_countdown_next_update));
		procs->say(text);
		autohost.autohost_countdown_next_update += 5;
	}
}
