// players: map start of the players and teams, the player list sort, colour
// arbitration and alliances.
#include "players.h"

#include <cstdarg>
#include <cstring>

#include "data_arrays.h"
#include "errors.h"
#include "game.h"
#include "markers.h"
#include "mesh.h"
#include "monsters.h"
#include "services_map_actions.h"
#include "services_shell.h"
#include "services_sound.h"
#include "string_lists.h"
#include "unit_definitions.h"
#include "world_digest.h"
#include "world_math.h"

#include "lockstep.h"

// Builds the player and team records of a map from the list of joining players, then answers
// lookups and alliance questions about them. Two record arrays and an alliance matrix hold the
// shared state. initialize_players must run first, since map set-up returns at once without the
// arrays' storage. Set-up rewrites the caller's list, settles captains by list position,
// arbitrates colours and only then hands out team slots, and from there on a list position doubles
// as a player index. The last part feeds the same state into the world digest.
int16_t local_player_index = NONE;
// NONE also while the local player is an observer, as set-up then has no local index to look up a
// team with.
int16_t local_player_team_index = NONE;
// Also true for a local player who plays alone; local_player_is_captain_of_shared_team tells the
// two cases apart.
bool local_player_is_team_captain = false;
// Counts the slots that got at least one player at map start; slots that stayed empty or are
// prohibited are not in it.
int16_t actual_number_of_teams = 0;

// A constexpr object would have internal linkage by default; extern makes the table visible to
// other sources. The order matters, because arbitration computes an index into it from the
// player's identifier.
extern constexpr rgb_color replacement_colors[NUMBER_OF_REPLACEMENT_COLORS] = {
	{57670, 0, 0, 0}, {0, 48495, 0, 0}, {32767, 11140, 0, 0}, {61602, 63568, 0, 0}, {47840, 47840, 65535, 0},
	{21626, 20971, 26214, 0}, {0, 54394, 54394, 0}, {0, 0, 60947, 0}, {44563, 65535, 65535, 0}, {54394, 22281, 65535, 0},
	{57015, 47185, 0, 0}, {26214, 26214, 0, 0}, {0, 42597, 51772, 0}, {65535, 41942, 41942, 0}, {51772, 38665, 65535, 0},
	{0, 14417, 35388, 0}, {27524, 0, 24903, 0}, {65535, 65535, 53083, 0}, {13762, 25558, 0, 0}, {49151, 49806, 42597, 0}};

namespace {

// Stands for "no captain" in team_captain_identifier, so no player may have it as its own
// identifier: a search for it has to fail.
constexpr uint32_t NO_CAPTAIN = 0xffffffffu;
constexpr tag PROHIBITED_TEAM_ACTION_TAG = make_tag("prta");
constexpr tag ALLIANCE_STRING_LIST_TAG = make_tag("inal");

// Positions in the 'inal' string list, so their order has to match the order of the lines in that
// data.
enum
{
	_alliance_formed_string,
	_alliance_broken_string,
	_alliance_local_team_string
};

// For the run: the arrays' blocks. For the map: their records and the matrix.
struct players_globals_data
{
	datum_globals players;
	datum_globals teams;
	// Row a, column b holds team a's stance towards team b. ally_with_team writes one direction at
	// a time, so the matrix need not be symmetric. The diagonal is not used for a team's alliance
	// with itself; teams_are_allied answers that before it reads the table.
	int32_t allies[MAXIMUM_TEAMS_PER_MAP][MAXIMUM_TEAMS_PER_MAP];
};

// The storage pointers start out null, which is how arrays_ready knows that initialize_players has
// not run yet.
players_globals_data players_globals = {
	{"player", MAXIMUM_PLAYERS_PER_MAP, sizeof(player_data), 0, 0, NONE, 0, 0, nullptr, nullptr},
	{"team", MAXIMUM_TEAMS_PER_MAP, sizeof(team_data), 0, 0, NONE, 0, 0, nullptr, nullptr},
	{},
};

bool arrays_ready(void)
{
	return players_globals.players.data && players_globals.teams.data;
}

// ---------------------------------------------------------------- colours

bool colors_clash(const rgb_color &a, const rgb_color &b)
{
	// Subtracts the smaller value from the larger, so the distance in a channel is the same
	// whichever colour comes first.
	auto close = [](uint16_t x, uint16_t y) { return (x > y ? x - y : y - x) <= MAXIMUM_CLASHING_COLOR_DIFFERENCE; };
	// All three channels have to be close for a clash; one channel further apart than the limit is
	// enough to tell two colours apart.
	return close(a.red, b.red) && close(a.green, b.green) && close(a.blue, b.blue);
}

// Each member from the last to the first is checked against every other
// member, last to first; a clash replaces its primary colour with the next
// of its replacement colours and checks it again, at most 20 times.
void arbitrate_appearance_set(new_player_data **members, int16_t count)
{
	// Of two clashing members the one later in the list is handled first and gives way, so the
	// front of the list tends to keep its colours.
	for (int16_t index = int16_t(count - 1); index >= 0; --index)
	{
		new_player_data *member = members[index];
		uint32_t replacements = 0;
		for (int16_t other = int16_t(count - 1); other >= 0; --other)
		{
			if (other == index || !colors_clash(member->appearance.primary_color, members[other]->appearance.primary_color)) continue;
			// Once the replacements are used up the member keeps the last one tried, even if it
			// still clashes. Without this limit a crowded set could restart for ever.
			if (replacements == NUMBER_OF_REPLACEMENT_COLORS) break;
			// The identifier picks the starting entry and each further clash moves one on. With 20
			// entries, identifier 7 gives 7 * 46 = 322, and 322 % 20 = 2, so the tries begin at
			// entry 2 and go on with 3 and 4. The new colour may clash with a member already
			// passed, hence the restart.
			member->appearance.primary_color =
				replacement_colors[(member->unique_identifier * 46u + replacements) % NUMBER_OF_REPLACEMENT_COLORS];
			++replacements;
			other = count; // start its comparisons again
		}
	}
}

// The list position of the player with that identifier, or NONE.
int16_t find_listed_player(const new_player_data *players, int16_t count, uint32_t unique_identifier)
{
	// With duplicate identifiers the first position wins.
	for (int16_t index = 0; index < count; ++index)
	{
		if (players[index].unique_identifier == unique_identifier) return index;
	}
	return NONE;
}

// A player of the list is a head when it captains itself or has no captain
// in the list.
bool listed_player_is_head(const new_player_data *players, int16_t count, int16_t index)
{
	// A captain who is not in the list counts as none. So for any player that is not a head,
	// find_listed_player is sure to find its captain, and arbitrate_player_appearances indexes
	// with the result unchecked.
	const uint32_t captain = players[index].team_captain_identifier;
	return captain == players[index].unique_identifier || captain == NO_CAPTAIN || find_listed_player(players, count, captain) == NONE;
}

// ---------------------------------------------------------------- sorting

int compare_new_player_data(const void *a, const void *b)
{
	const auto *player0 = static_cast<const new_player_data *>(a);
	const auto *player1 = static_cast<const new_player_data *>(b);
	// Higher caste index first: if player0 has 5 and player1 has 3, the result is 3 - 5 = -2,
	// which puts player0 in front.
	if (player0->appearance.caste_bitmap_index != player1->appearance.caste_bitmap_index)
	{
		return player1->appearance.caste_bitmap_index - player0->appearance.caste_bitmap_index;
	}
	const int32_t difference = int32_t(player0->unique_identifier - player1->unique_identifier);
	return difference < 0 ? -1 : difference > 0 ? 1 : 0;
}

// Unlike listed_player_is_head this looks at the entry alone. A captain missing from the list
// shows up through the flag, which sort_new_player_data sets after a pass has left the entry over.
bool sort_head(const new_player_data &player)
{
	return player.team_captain_identifier == player.unique_identifier || player.team_captain_identifier == NO_CAPTAIN
		|| (player.flags & _player_has_invalid_captain_flag);
}

// ---------------------------------------------------------------- map start

// The map's team slots: one more than the highest team of the unit palette,
// at most 16 (the palette is map data).
int16_t count_map_team_slots(void)
{
	int16_t highest = NONE;
	int32_t count = 0;
	const marker_palette_entry *palette = get_mesh_marker_palette(&count);
	// Teams are numbered by the palette, so gaps count as slots: entries for teams 0 and 3 give a
	// highest of 3 and four slots, with 1 and 2 included. A null palette skips the loop.
	for (int32_t index = 0; palette && index < count; ++index)
	{
		if (palette[index].type == _marker_monster && palette[index].team_index > highest) highest = palette[index].team_index;
	}
	if (highest >= MAXIMUM_TEAMS_PER_MAP)
	{
		// The clamp keeps later indexing by slot, such as prohibited.team[slot], inside its array.
		log_message(VAEL_HERE, "the unit palette names team #%d; the map keeps #%d teams", highest, MAXIMUM_TEAMS_PER_MAP);
		highest = MAXIMUM_TEAMS_PER_MAP - 1;
	}
	return int16_t(highest + 1);
}

// Travels through the map action visitor as its user pointer: scoring is the input to compare
// with, team collects the result.
struct prohibited_teams
{
	bool team[MAXIMUM_TEAMS_PER_MAP];
	int16_t scoring;
};

// The first element names a scoring and the others name teams. With scoring 3, the elements 3, 0,
// 2 mark teams 0 and 2. Marks from several actions add up, as nothing here clears one.
void note_prohibited_teams(const int32_t *elements, int32_t count, void *user)
{
	auto *prohibited = static_cast<prohibited_teams *>(user);
	if (count < 2 || elements[0] != prohibited->scoring) return;
	for (int32_t index = 1; index < count; ++index)
	{
		// The numbers come from map data, so one outside the array is skipped instead of being
		// written past its end.
		if (elements[index] >= 0 && elements[index] < MAXIMUM_TEAMS_PER_MAP) prohibited->team[elements[index]] = true;
	}
}

// The set-up's view of one counted player: its captain by list position.
struct team_builder
{
	// Players at this list position and beyond are observers or their followers, and take no part
	// in team building.
	int16_t counted;
	int16_t captain[MAXIMUM_PLAYERS_PER_MAP]; // NONE none; itself for a captain
};

bool builder_is_captain(const team_builder &builder, int16_t player)
{
	return builder.captain[player] == player;
}

// The captain is included, since its own entry points to itself; a captain without followers has
// size 1.
int16_t builder_team_size(const team_builder &builder, int16_t captain)
{
	int16_t size = 0;
	for (int16_t player = 0; player < builder.counted; ++player) size = int16_t(size + (builder.captain[player] == captain));
	return size;
}

// Step 7: captains and heads brought within `teams` (the available slots).
void balance_teams(team_builder *builder, int16_t teams)
{
	// Each round recounts everything and then makes one kind of change: dissolve the smallest
	// team, promote a free player to captain, or put a free player in a team. It ends when every
	// head fits in a slot or no free player is left to move.
	for (;;)
	{
		int16_t captains = 0, heads = 0, free_players = 0;
		int16_t smallest_captain = NONE, smallest_size = 0;
		for (int16_t player = 0; player < builder->counted; ++player)
		{
			if (builder_is_captain(*builder, player))
			{
				const int16_t size = builder_team_size(*builder, player);
				// The strict comparison gives a tie to the captain who comes first in the list.
				if (smallest_captain == NONE || size < smallest_size) smallest_captain = player, smallest_size = size;
				++captains, ++heads;
			}
			else if (builder->captain[player] == NONE)
			{
				++free_players, ++heads;
			}
		}

		// Too many captains: the smallest team is broken up. The captain's entry points to itself,
		// so it is freed along with its members, and the counts must be taken again.
		if (captains > teams)
		{
			for (int16_t player = 0; player < builder->counted; ++player)
			{
				if (builder->captain[player] == smallest_captain) builder->captain[player] = NONE;
			}
			continue;
		}
		// Captains and free players each need a slot of their own. Take a team of two plus four
		// free players for 4 slots: that is 5 heads. Three rounds promote a free player, leaving 4
		// captains and 1 free, still 5 heads. The next round puts the last one in a team of one,
		// and 4 heads fit.
		if (heads <= teams || free_players == 0) break;

		int16_t free_list[MAXIMUM_PLAYERS_PER_MAP], free_count = 0;
		for (int16_t player = 0; player < builder->counted; ++player)
		{
			if (builder->captain[player] == NONE) free_list[free_count++] = player;
		}
		if (captains < teams)
		{
			// free_count is above zero here, because the test above left the loop when there were
			// no free players.
			const int16_t chosen = free_list[vael_random() % free_count];
			builder->captain[chosen] = chosen;
			continue;
		}

		int16_t fewest_list[MAXIMUM_PLAYERS_PER_MAP], fewest_count = 0;
		for (int16_t player = 0; player < builder->counted; ++player)
		{
			// smallest_size is still valid, as nothing has changed since this round's count.
			if (builder_is_captain(*builder, player) && builder_team_size(*builder, player) == smallest_size)
			{
				fewest_list[fewest_count++] = player;
			}
		}
		// Without a captain to join, the remainder below would divide by zero.
		if (fewest_count == 0) break;
		// The joining player is drawn before the team. Swapping the two draws would give other
		// teams from the same random sequence.
		const int16_t joining = free_list[vael_random() % free_count];
		const int16_t captain = fewest_list[vael_random() % fewest_count];
		builder->captain[joining] = captain;
	}

	for (int16_t player = 0; player < builder->counted; ++player)
	{
		// A captain left alone goes back to having no captain. Step 10 gives such a player a slot
		// just as it does a captain, and the list then shows NO_CAPTAIN for it.
		if (builder_is_captain(*builder, player) && builder_team_size(*builder, player) == 1) builder->captain[player] = NONE;
	}
}

team_data *new_team(void)
{
	const int16_t index = new_datum(&players_globals.teams);
	team_data *team = static_cast<team_data *>(try_and_get_datum(&players_globals.teams, index));
	if (!team) return nullptr;
	// Zero would be a real game time and a real player index, so "not yet" has to be NONE in these
	// fields.
	team->game_time_at_elimination = NONE;
	team->game_time_at_last_capture = NONE;
	team->captain_player_index = NONE;
	return team;
}

// ---------------------------------------------------------------- alliances

bool alliances_allowed(void)
{
	// Without a game record alliances count as disallowed, which turns ally_with_team into a
	// no-op.
	return game && (game->option_flags & _game_option_allow_alliances_flag);
}

// In a replay ally_with_team words its line for the local team as for any other, with the team's
// name.
bool game_is_replay(void)
{
	return game && game->type == _game_type_replay;
}

// A team's name: its captain's name for a team of one, else the captain's team name.
const char *team_name(int16_t team_index)
{
	const team_data *team = get_team_data(team_index);
	const player_data *captain = team ? get_player_data(team->captain_player_index) : nullptr;
	// An empty string rather than null, because the result is copied as a text field by
	// format_alliance_line.
	if (!captain) return "";
	return team->number_of_players < 2 ? captain->appearance.name : captain->appearance.team_name;
}

// A line of the alliance list with its %s fields filled in order. The list
// is data: only "%s" (twice at most) and "%%" are conversions, anything
// else is copied as written.
void format_alliance_line(char *line, size_t size, const char *format, const char *first, const char *second)
{
	const char *fields[2] = {first, second};
	int used = 0;
	size_t length = 0;
	// Stops one short of the size to keep room for the terminator. The size must be at least 1, as
	// the terminator is written in any case.
	for (const char *p = format; *p && length + 1 < size; ++p)
	{
		if (p[0] == '%' && p[1] == 's' && used < 2)
		{
			// strlcpy returns the full length of the field, even when it was cut. With size 8,
			// length 5 and a field of 6 characters, length becomes 11; the clamp sets it to 7,
			// where the terminator belongs, and the loop ends.
			length += strlcpy(line + length, fields[used++], size - length);
			if (length >= size) length = size - 1;
			++p;
			continue;
		}
		// Skips the first of the two signs so that the second is copied, giving a single percent
		// sign.
		if (p[0] == '%' && p[1] == '%') ++p;
		line[length++] = *p;
	}
	line[length] = 0;
}

} // namespace

// ---------------------------------------------------------------- life cycle

void initialize_players(void)
{
	// The test for existing storage lets this be called again without a second allocation.
	if (!players_globals.players.data) initialize_data(&players_globals.players);
	if (!players_globals.teams.data) initialize_data(&players_globals.teams);
	local_player_index = NONE;
	local_player_team_index = NONE;
}

// Changes the caller's list in place: its order, the captain identifiers and the colours. Steps 7
// to 13 use a list position as a player index, so the list must not be reordered after step 6 has
// made the records.
void initialize_players_for_new_map(int16_t player_count, new_player_data *new_players, int16_t new_local_player_index)
{
	if (!arrays_ready()) return;

	// 1. Teams the map's 'prta' actions keep empty in this scoring.
	prohibited_teams prohibited = {};
	prohibited.scoring = game ? game->scoring : int16_t(NONE);
	visit_map_action_integer_parameters(PROHIBITED_TEAM_ACTION_TAG, note_prohibited_teams, &prohibited);

	// 2. The list (the game record was checked; a bad count is never used).
	vassert(player_count >= 1 && player_count <= MAXIMUM_PLAYERS_PER_MAP, "player count out of range");
	vassert(new_local_player_index == NONE || (new_local_player_index >= 0 && new_local_player_index < player_count),
		"local player index out of range");
	// Enforces the asserted ranges once more, so the indexing below stays within bounds even where
	// an assert does not stop the run.
	if (player_count < 0 || !new_players) player_count = 0;
	if (player_count > MAXIMUM_PLAYERS_PER_MAP) player_count = MAXIMUM_PLAYERS_PER_MAP;
	if (new_local_player_index < 0 || new_local_player_index >= player_count) new_local_player_index = NONE;

	// 3. The observer, and a cooperative game whose players all joined it but two.
	int16_t observer = NONE;
	for (int16_t index = 0; index < player_count && observer == NONE; ++index)
	{
		if (new_players[index].flags & _player_is_observer_flag) observer = index;
	}
	// NO_CAPTAIN is also what players without a captain hold, so each comparison with this value
	// must first check that there is an observer; otherwise they would pass for its followers.
	const uint32_t observer_identifier = observer != NONE ? new_players[observer].unique_identifier : NO_CAPTAIN;
	if (observer != NONE && game && (game->option_flags & _game_option_cooperative_flag) && game_play_version >= 1501 && player_count > 3)
	{
		int16_t with_observer = 0;
		for (int16_t index = 0; index < player_count; ++index)
		{
			with_observer = int16_t(with_observer + (index == observer || new_players[index].team_captain_identifier == observer_identifier));
		}
		// The count includes the observer. In a list of 8 the case is met at 6: the observer, five
		// followers and two others.
		if (with_observer == player_count - 2)
		{
			for (int16_t index = 0; index < player_count; ++index)
			{
				if (index != observer && new_players[index].team_captain_identifier == observer_identifier)
				{
					// Freed here, because step 4 would otherwise send these followers to the end
					// with the observer, and step 12 would drop them.
					new_players[index].team_captain_identifier = NO_CAPTAIN;
				}
			}
			// These two flags are what step 8 tests, so it can now pick a new captain for the
			// freed players.
			game->option_flags |= _game_option_allow_multiplayer_teams_flag;
			game->option_flags &= ~_game_option_team_captain_chosen_flag;
		}
	}

	// 4. Observers and the observer's followers go to the end of the list.
	int16_t counted = player_count;
	// Runs backwards so that the entries shifted down by a move have already been looked at. With
	// A, O, B, F, where F follows observer O, F stays last, then O moves behind it, giving A, B,
	// F, O and a count of 2.
	for (int16_t index = int16_t(player_count - 1); index >= 0; --index)
	{
		const new_player_data &player = new_players[index];
		if (!(player.flags & _player_is_observer_flag) && (observer == NONE || player.team_captain_identifier != observer_identifier)) continue;
		// A copy is needed, since the memmove overwrites the place that the reference names.
		new_player_data moved = player;
		moved.team_captain_identifier = NO_CAPTAIN;
		memmove(&new_players[index], &new_players[index + 1], sizeof(new_player_data) * size_t(player_count - 1 - index));
		new_players[player_count - 1] = moved;
		--counted;
		// A local player who is moved out has no index from here on; one behind the gap moves down
		// with its entry, in the example above B from 2 to 1.
		if (new_local_player_index == index) new_local_player_index = NONE;
		else if (new_local_player_index > index) --new_local_player_index;
	}

	// 5. Empty arrays, the map's team slots.
	local_player_is_team_captain = false;
	local_player_index = new_local_player_index;
	initialize_data_for_new_map(&players_globals.players);
	initialize_data_for_new_map(&players_globals.teams);
	initialize_alliances_for_new_map();
	// Slots are made for prohibited teams too, so that a slot's index stays equal to the map's
	// team number. They are left out of the available count and skipped in step 10.
	const int16_t team_slots = count_map_team_slots();
	for (int16_t index = 0; index < team_slots; ++index) new_team();
	int16_t available_teams = 0;
	for (int16_t index = 0; index < team_slots; ++index) available_teams = int16_t(available_teams + !prohibited.team[index]);

	// 6. One player per entry, in list order.
	team_builder builder = {};
	builder.counted = counted;
	for (int16_t index = 0; index < player_count; ++index)
	{
		const new_player_data &entry = new_players[index];
		const int16_t player_index = new_datum(&players_globals.players);
		player_data *player = static_cast<player_data *>(try_and_get_datum(&players_globals.players, player_index));
		// The entries that remain get no record, which is why the later steps check each player
		// for null.
		if (!player) break;
		player->type = entry.type;
		const bool prohibited_team = entry.team_index >= 0 && entry.team_index < MAXIMUM_TEAMS_PER_MAP && prohibited.team[entry.team_index];
		// This is just the wish of the player; step 10 saves it, clears it and assigns the real
		// slot. A prohibited wish becomes NONE, so a start slot is chosen instead.
		player->team_index = prohibited_team ? int16_t(NONE) : entry.team_index;
		player->flags |= entry.flags;
		player->unique_identifier = entry.unique_identifier;
		builder.captain[index] = NONE;
		if (index < counted)
		{
			// Only counted players are searched, so a captain who is absent or was moved to the
			// end leaves the player without one.
			for (int16_t other = 0; other < counted; ++other)
			{
				if (new_players[other].unique_identifier == entry.team_captain_identifier)
				{
					builder.captain[index] = other;
					break;
				}
			}
		}
	}

	// 7. Balanced teams for players without one.
	const bool cooperative = game && (game->option_flags & _game_option_cooperative_flag);
	if (available_teams >= 1 && !cooperative)
	{
		int16_t teams = available_teams;
		// A maximum of zero or less sets no limit; a maximum of 2 with 4 available slots gives 2.
		if (game && game->maximum_teams > 0 && game->maximum_teams < teams) teams = game->maximum_teams;
		balance_teams(&builder, teams);
	}

	// 8. A cooperative game with teams but no chosen captain: everyone but
	// the last two follows one random captain.
	const uint32_t cooperative_teams = _game_option_cooperative_flag | _game_option_allow_multiplayer_teams_flag;
	if (game_play_version >= 1301 && game && (game->option_flags & cooperative_teams) == cooperative_teams
		&& !(game->option_flags & _game_option_team_captain_chosen_flag) && counted > 3)
	{
		// With 6 counted players the captain is one of positions 0 to 3, and those four follow it,
		// the captain itself included. Positions 4 and 5 keep the captain they had.
		const int16_t captain = int16_t(vael_random() % uint16_t(counted - 2));
		for (int16_t index = 0; index < counted - 2; ++index) builder.captain[index] = captain;
	}
	for (int16_t index = 0; index < counted; ++index)
	{
		// Writes the settled captains back to the list, because colour arbitration reads teams
		// from these identifiers and not from the builder.
		new_players[index].team_captain_identifier =
			builder.captain[index] == NONE ? NO_CAPTAIN : new_players[builder.captain[index]].unique_identifier;
	}

	// 9. Colours.
	arbitrate_player_appearances(new_players, counted);
	for (int16_t index = 0; index < counted; ++index)
	{
		// The appearance is copied only now, as arbitration may have changed the colours in the
		// list.
		if (player_data *player = get_player_data(index)) player->appearance = new_players[index].appearance;
	}

	// 10. Team slots for captains and players without captain.
	const bool own_seed = test_minor_version(3);
	const uint32_t saved_seed = get_random_seed();
	// The draws of this step start from the game's own team seed. The saved seed is put back
	// afterwards, so the number of draws made here does not shift later ones.
	if (own_seed) set_random_seed(game ? game->initial_team_random_seed : 0);
	int16_t asked[MAXIMUM_PLAYERS_PER_MAP];
	for (int16_t index = 0; index < player_count; ++index)
	{
		player_data *player = get_player_data(index);
		asked[index] = player ? player->team_index : int16_t(NONE);
		// Cleared for everyone, observers included, so a player who gets no slot ends up with NONE
		// and not with its wish.
		if (player) player->team_index = NONE;
	}
	if (available_teams >= 1)
	{
		for (int16_t index = 0; index < counted; ++index)
		{
			// Players who follow someone wait for step 11, when their captain's slot is known.
			if (builder.captain[index] != NONE && builder.captain[index] != index) continue;
			player_data *player = get_player_data(index);
			if (!player) continue;
			if (index == local_player_index) local_player_is_team_captain = true;
			int16_t start = asked[index];
			if (start == NONE)
			{
				// The other rule spreads players by list position: seed 5, position 2 and 4 slots
				// give 7 % 4 = 3. team_slots cannot be zero here, as at least one slot is
				// available.
				start = own_seed ? int16_t(vael_random() % uint16_t(team_slots))
								 : int16_t((int32_t(game ? game->initial_team_random_seed : 0) + index) % team_slots);
			}
			// A player may ask for a team this map does not have, and a negative seed gives a
			// negative remainder.
			if (start < 0 || start >= team_slots) start = 0;
			// Tries each slot once, wrapping round: from 3 with 4 slots the order is 3, 0, 1, 2.
			// If none is free the player stays without a team.
			for (int16_t tried = 0; tried < team_slots; ++tried)
			{
				const int16_t slot = int16_t((start + tried) % team_slots);
				team_data *team = get_team_data(slot);
				if (!team || team->number_of_players || prohibited.team[slot]) continue;
				// A count above zero is also the mark that the slot is taken for the players that
				// follow in this loop.
				team->number_of_players = 1;
				team->captain_player_index = index;
				player->team_index = slot;
				break;
			}
		}
	}
	if (own_seed) set_random_seed(saved_seed);

	// 11. Members join their captain's team.
	for (int16_t index = 0; index < counted; ++index)
	{
		const int16_t captain = builder.captain[index];
		if (captain == NONE || captain == index) continue;
		player_data *player = get_player_data(index);
		const player_data *captain_player = get_player_data(captain);
		// If the captain got no slot, the lookup gives null and the member stays without a team as
		// well.
		team_data *team = captain_player ? get_team_data(captain_player->team_index) : nullptr;
		if (!player || !team) continue;
		player->team_index = captain_player->team_index;
		++team->number_of_players;
	}
	actual_number_of_teams = 0;
	for (int16_t index = 0; index < player_count; ++index)
	{
		// Taken after the members have joined, so that the original values describe the complete
		// teams.
		if (player_data *player = get_player_data(index)) player->original_team_index = player->team_index;
	}
	for (int16_t index = 0; index < team_slots; ++index)
	{
		team_data *team = get_team_data(index);
		if (!team) continue;
		team->original_number_of_players = team->number_of_players;
		if (team->number_of_players) ++actual_number_of_teams;
	}

	// 12. Observers are dropped from the start.
	for (int16_t index = counted; index < player_count; ++index)
	{
		if (player_data *player = get_player_data(index)) player->flags |= _player_has_been_dropped_flag;
	}

	// 13. The local team.
	const player_data *local = get_player_data(local_player_index);
	local_player_team_index = local ? local->team_index : int16_t(NONE);
	// Reached with NONE when no local player was given or when it was moved to the end in step 4.
	if (local_player_index == NONE) clear_limited_visibility_if_applicable();
}

void dispose_players_from_old_map(void)
{
	if (!arrays_ready()) return;
	dispose_data_from_old_map(&players_globals.players);
	dispose_data_from_old_map(&players_globals.teams);
}

// Brings back the two record arrays; the alliance matrix and the local player variables are left
// as they are.
void ressurect_players_from_old_map(void)
{
	if (!arrays_ready()) return;
	resurrect_data_from_old_map(&players_globals.players);
	resurrect_data_from_old_map(&players_globals.teams);
}

// ---------------------------------------------------------------- players and teams

int16_t get_number_of_players(void)
{
	// A negative count reads as zero, so loops and range checks built on it accept no index.
	return players_globals.players.count > 0 ? players_globals.players.count : 0;
}

int16_t get_number_of_teams(void)
{
	return players_globals.teams.count > 0 ? players_globals.teams.count : 0;
}

player_data *get_player_data(int16_t player_index)
{
	// NONE and out-of-range indices give null, which lets callers pass fields such as
	// captain_player_index or the local index without a test of their own.
	if (player_index < 0 || player_index >= get_number_of_players()) return nullptr;
	return static_cast<player_data *>(try_and_get_datum(&players_globals.players, player_index));
}

team_data *get_team_data(int16_t team_index)
{
	if (team_index < 0 || team_index >= get_number_of_teams()) return nullptr;
	return static_cast<team_data *>(try_and_get_datum(&players_globals.teams, team_index));
}

void delete_player(int16_t player_index)
{
	// An invalid index is ignored. The player's team is not touched, so its number_of_players
	// stays as it was.
	if (get_player_data(player_index)) delete_datum(&players_globals.players, player_index);
}

int16_t player_identifier_to_player_index(uint32_t unique_identifier)
{
	for (int16_t index = 0; index < get_number_of_players(); ++index)
	{
		const player_data *player = get_player_data(index);
		if (player && player->unique_identifier == unique_identifier) return index;
	}
	return NONE;
}

void team_is_about_to_win(int16_t team_index)
{
	team_data *team = get_team_data(team_index);
	// The flag makes the sound play once per team, however often this is called while it is set.
	if (!team || (team->flags & _team_is_about_to_win_flag)) return;
	team->flags |= _team_is_about_to_win_flag;
	queue_game_sound(_game_sound_team_about_to_win);
}

bool local_player_is_captain_of_shared_team(void)
{
	const team_data *team = get_team_data(local_player_team_index);
	// Uses the team size from map start, so later changes to number_of_players do not alter the
	// answer.
	return local_player_is_team_captain && team && team->original_number_of_players > 1;
}

bool team_captain_is_human(int16_t team_index)
{
	const team_data *team = get_team_data(team_index);
	const player_data *captain = team ? get_player_data(team->captain_player_index) : nullptr;
	return captain && captain->type == _player_type_human;
}

// ---------------------------------------------------------------- player lists

void sort_new_player_data(new_player_data *players, int16_t count, bool fix_dangling_players)
{
	if (!players || count <= 0) return;
	qsort_private(players, size_t(count), sizeof(new_player_data), compare_new_player_data);
	// Clears marks left by an earlier call, which would make sort_head take a proper follower for
	// a head.
	for (int16_t index = 0; index < count; ++index) players[index].flags &= uint16_t(~_player_has_invalid_captain_flag);

	auto *sorted = static_cast<new_player_data *>(new_pointer(sizeof(new_player_data) * size_t(count)));
	// Without the buffer the list stays ordered by caste and identifier, but teams are not
	// grouped.
	if (!sorted) return;
	// The copies returned by an earlier call still carry this mark, and a marked entry would be
	// passed over below.
	for (int16_t index = 0; index < count; ++index) players[index].flags &= uint16_t(~_player_has_been_sorted_flag);

	int16_t sorted_count = 0;
	for (;;)
	{
		// Places each head with its followers right behind it, both in sorted order. From A
		// following C, B a captain, C a captain and D following B comes B, D, C, A.
		for (int16_t index = 0; index < count; ++index)
		{
			new_player_data &head = players[index];
			if ((head.flags & _player_has_been_sorted_flag) || !sort_head(head)) continue;
			head.flags |= _player_has_been_sorted_flag;
			sorted[sorted_count++] = head;
			for (int16_t member = 0; member < count; ++member)
			{
				new_player_data &follower = players[member];
				if ((follower.flags & _player_has_been_sorted_flag) || follower.team_captain_identifier != head.unique_identifier) continue;
				follower.flags |= _player_has_been_sorted_flag;
				sorted[sorted_count++] = follower;
			}
		}

		// Entries whose captain is missing or not a head: heads of their own
		// on the next pass.
		bool left_over = false;
		for (int16_t index = 0; index < count; ++index)
		{
			new_player_data &player = players[index];
			if (player.flags & _player_has_been_sorted_flag) continue;
			// The flag makes the entry a head for sort_head, so the next pass places all that were
			// left over and the loop ends.
			player.flags |= _player_has_invalid_captain_flag;
			// When fixing, the dead reference is removed as well. Otherwise the identifier is kept
			// and the flag alone marks it as invalid.
			if (fix_dangling_players) player.team_captain_identifier = NO_CAPTAIN;
			left_over = true;
		}
		if (!left_over) break;
	}

	vwarn(sorted_count == count, csprintf(temporary, "wanted #%d players but got #%d", count, sorted_count));
	memcpy(players, sorted, sizeof(new_player_data) * size_t(sorted_count < count ? sorted_count : count));
	dispose_pointer(sorted);
}

void arbitrate_player_appearances(new_player_data *players, int16_t count)
{
	if (!players || count <= 0) return;
	new_player_data *set[MAXIMUM_PLAYERS_PER_MAP];
	if (count > MAXIMUM_PLAYERS_PER_MAP) count = MAXIMUM_PLAYERS_PER_MAP;

	// First pass: the heads are told apart from each other, since their primary colours become the
	// team colours.
	int16_t heads = 0;
	for (int16_t index = 0; index < count; ++index)
	{
		if (listed_player_is_head(players, count, index)) set[heads++] = &players[index];
	}
	arbitrate_appearance_set(set, heads);

	for (int16_t captain = 0; captain < count; ++captain)
	{
		int16_t size = 0;
		// The captain goes first because arbitrate_appearance_set works from the back: clashing
		// members change their colour before the captain is checked.
		set[size++] = &players[captain];
		for (int16_t member = 0; member < count; ++member)
		{
			if (member != captain && players[member].team_captain_identifier == players[captain].unique_identifier)
			{
				set[size++] = &players[member];
			}
		}
		// A player nobody follows forms a set of one, which has nothing to compare.
		if (size > 1) arbitrate_appearance_set(set, size);
	}

	// Last pass: followers wear the captain's colour and keep their own as secondary. A member
	// with blue 60947 under a captain with red 57670 becomes red with blue as secondary. It has to
	// come last, as the passes before compare primary colours.
	for (int16_t index = 0; index < count; ++index)
	{
		if (listed_player_is_head(players, count, index)) continue;
		const int16_t captain = find_listed_player(players, count, players[index].team_captain_identifier);
		players[index].appearance.secondary_color = players[index].appearance.primary_color;
		players[index].appearance.primary_color = players[captain].appearance.primary_color;
	}
}

// ---------------------------------------------------------------- alliances

void initialize_alliances_for_new_map(void)
{
	memset(players_globals.allies, 0, sizeof(players_globals.allies));
}

bool teams_are_allied(int16_t team0, int16_t team1)
{
	// Comes before the range check, so two equal indices count as allied even when both are NONE.
	if (team0 == team1) return true;
	if (team0 < 0 || team1 < 0 || team0 >= get_number_of_teams() || team1 >= get_number_of_teams()) return false;
	// Reads team0's row, so swapping the arguments can change the answer when just one side has
	// formed the alliance.
	return players_globals.allies[team0][team1] != 0;
}

namespace {

bool is_ambient_life(const monster_definition *definition)
{
	return definition && definition->monster_class == _monster_class_ambient_life;
}

// The alliance rule, written once for monsters_are_allied and allied_with.
// `allied_team(team)` answers whether the table allies the unit's team with
// another, `ambient_life()` whether the unit's definition is ambient life:
// each is asked only when the answer still turns on it, the teams' answer
// first, as most pairs of units that meet are of one team or enemies.
template <typename allied_team_proc, typename ambient_life_proc>
bool allied_by_rule(bool berserk, int16_t team, int16_t type, allied_team_proc allied_team, ambient_life_proc ambient_life,
	const monster_data *other)
{
	// A berserk unit on either side ends the alliance, even within one team.
	if (berserk || (other->extra_flags & _monster_is_berserk_extra_flag)) return false;
	if (other->owner_team_index != team && !allied_team(other->owner_team_index)) return false;
	if (ambient_life()) return false;
	// The unit's definition was just found not to be ambient life, so for an equal type the lookup
	// of the other definition can be skipped.
	if (other->type == type) return true; // the unit's own definition
	return !is_ambient_life(get_monster_definition(other->type));
}

} // namespace

// Decides by the alliances of monster0's team, so the order of the arguments matters. A null unit
// is allied with nobody.
bool monsters_are_allied(const monster_data *monster0, const monster_data *monster1)
{
	if (!monster0 || !monster1) return false;
	const int16_t team = monster0->owner_team_index;
	return allied_by_rule((monster0->extra_flags & _monster_is_berserk_extra_flag) != 0, team, monster0->type,
		[team](int16_t other) { return teams_are_allied(team, other); },
		[monster0] { return is_ambient_life(get_monster_definition(monster0->type)); }, monster1);
}

// Takes a snapshot for comparing one unit with many others through allied_with. It goes stale when
// the unit's team, type or berserk state or the alliances change. The unit must not be null.
alliance_of_unit alliance_of(const monster_data *monster)
{
	// allied_teams keeps one bit per team in 32 bits.
	static_assert(MAXIMUM_TEAMS_PER_MAP <= 32);
	alliance_of_unit alliance;
	alliance.team = monster->owner_team_index;
	alliance.type = monster->type;
	alliance.berserk = (monster->extra_flags & _monster_is_berserk_extra_flag) != 0;
	alliance.ambient_life = is_ambient_life(get_monster_definition(monster->type));
	alliance.allied_teams = 0;
	const int16_t count = get_number_of_teams();
	// The unit's own team gets its bit too. Team 1 allied with team 3 gives bits 1 and 3, a mask
	// of 10.
	for (int16_t other = 0; other < count && other < MAXIMUM_TEAMS_PER_MAP; ++other)
		if (teams_are_allied(alliance.team, other)) alliance.allied_teams |= uint32_t(1) << other;
	return alliance;
}

bool allied_with(const alliance_of_unit &alliance, const monster_data *other)
{
	// The range test comes before the shift, since shifting by a negative number or by 32 or more
	// is undefined.
	return allied_by_rule(alliance.berserk, alliance.team, alliance.type,
		[&alliance](int16_t team) { return team >= 0 && team < 32 && ((alliance.allied_teams >> team) & 1) != 0; },
		[&alliance] { return alliance.ambient_life; }, other);
}

void ally_with_team(int16_t team0, int16_t team1, bool form_alliance)
{
	if (!alliances_allowed()) return;
	if (team0 < 0 || team1 < 0 || team0 >= get_number_of_teams() || team1 >= get_number_of_teams()) return;
	const bool current = team0 == team1 || players_globals.allies[team0][team1] != 0;
	// A request that changes nothing ends here, without a line or a sound.
	if (current == form_alliance) return;
	// Changes team0's stance alone; for a mutual alliance team1 needs a call of its own.
	players_globals.allies[team0][team1] = form_alliance ? 1 : 0;

	const bool local_team0 = team0 == local_player_team_index;
	// The local team gets no line about its own act, except in a replay; its feedback is the sound
	// at the end.
	if (!(local_team0 && !game_is_replay()))
	{
		const int16_t list = string_list_tag_to_string_index(ALLIANCE_STRING_LIST_TAG);
		const char *format = get_string_from_list(list, form_alliance ? _alliance_formed_string : _alliance_broken_string);
		if (format)
		{
			const char *second = team_name(team1);
			// When the local team is the target, the list's own wording takes the place of its
			// name, if the list has one.
			if (team1 == local_player_team_index && !game_is_replay())
			{
				const char *local_text = get_string_from_list(list, _alliance_local_team_string);
				if (local_text) second = local_text;
			}
			char line[1024];
			format_alliance_line(line, sizeof(line), format, team_name(team0), second);
			// The line contains names chosen by players, so it is passed as an argument and not as
			// the format, where a percent sign would be read as a conversion.
			cprintf(false, "%s", line);
		}
	}
	if (local_team0) queue_game_sound(form_alliance ? _game_sound_alliance_formed : _game_sound_alliance_broken);
}

void break_all_alliances(void)
{
	bool any = false;
	for (int16_t a = 0; a < MAXIMUM_TEAMS_PER_MAP && !any; ++a)
	{
		// The diagonal is ignored, as it says nothing about an alliance between two teams.
		for (int16_t b = 0; b < MAXIMUM_TEAMS_PER_MAP && !any; ++b) any = a != b && players_globals.allies[a][b] != 0;
	}
	if (!any) return;
	// The matrix is cleared whether or not alliances are allowed; the setting decides just the
	// sound.
	initialize_alliances_for_new_map();
	if (alliances_allowed()) queue_game_sound(_game_sound_alliance_broken);
}

// ---------------------------------------------------------------- digest

inline constexpr digest_member rgb_color_digest_members[] = {VAEL_DIGEST_VALUE(rgb_color, red),
	VAEL_DIGEST_VALUE(rgb_color, green), VAEL_DIGEST_VALUE(rgb_color, blue), VAEL_DIGEST_VALUE(rgb_color, flags)};
VAEL_DIGEST_DESCRIPTION(rgb_color, rgb_color);
// Refers to the colour description, so that must be defined above, and the player table below
// refers to this one in turn.
inline constexpr digest_member player_appearance_digest_members[] = {
	VAEL_DIGEST_VALUE(player_appearance_data, coat_of_arms_bitmap_index),
	VAEL_DIGEST_VALUE(player_appearance_data, caste_bitmap_index), VAEL_DIGEST_VALUE(player_appearance_data, name),
	VAEL_DIGEST_VALUE(player_appearance_data, team_name),
	VAEL_DIGEST_RECORD(player_appearance_data, primary_color, rgb_color_digest_description),
	VAEL_DIGEST_RECORD(player_appearance_data, secondary_color, rgb_color_digest_description)};
VAEL_DIGEST_DESCRIPTION(player_appearance, player_appearance_data);
// The appearance is part of the digest, so machines whose colour arbitration came out differently
// would get different digests.
inline constexpr digest_member player_digest_members[] = {VAEL_DIGEST_VALUE(player_data, identifier),
	VAEL_DIGEST_VALUE(player_data, flags), VAEL_DIGEST_VALUE(player_data, team_index),
	VAEL_DIGEST_VALUE(player_data, original_team_index), VAEL_DIGEST_VALUE(player_data, type),
	VAEL_DIGEST_UNUSED(player_data, unused), VAEL_DIGEST_VALUE(player_data, unique_identifier),
	VAEL_DIGEST_VALUE(player_data, game_time_at_drop),
	VAEL_DIGEST_RECORD(player_data, appearance, player_appearance_digest_description)};
VAEL_DIGEST_DESCRIPTION(player, player_data);
inline constexpr digest_member team_digest_members[] = {VAEL_DIGEST_VALUE(team_data, identifier),
	VAEL_DIGEST_VALUE(team_data, flags), VAEL_DIGEST_VALUE(team_data, game_time_at_elimination),
	VAEL_DIGEST_VALUE(team_data, game_time_of_possession), VAEL_DIGEST_VALUE(team_data, game_time_at_last_capture),
	VAEL_DIGEST_VALUE(team_data, game_time_at_last_score), VAEL_DIGEST_VALUE(team_data, game_time_at_maximum_flags_owned),
	VAEL_DIGEST_VALUE(team_data, last_game_time_at_maximum_flags_owned),
	VAEL_DIGEST_VALUE(team_data, numbered_flags_captured_flags), VAEL_DIGEST_VALUE(team_data, number_of_numbered_flags_captured),
	VAEL_DIGEST_VALUE(team_data, number_of_flags_owned), VAEL_DIGEST_VALUE(team_data, maximum_number_of_flags_owned),
	VAEL_DIGEST_VALUE(team_data, number_of_players), VAEL_DIGEST_VALUE(team_data, original_number_of_players),
	VAEL_DIGEST_VALUE(team_data, score), VAEL_DIGEST_VALUE(team_data, captain_player_index)};
VAEL_DIGEST_DESCRIPTION(team, team_data);

// The order of the additions is part of the result and has to be the same on each machine. The
// local player variables are left out, as they differ from one machine to the next.
void players_add_to_digest(world_digest *digest)
{
	world_digest_add_datum_array(digest, &players_globals.players, &player_digest_description);
	world_digest_add_datum_array(digest, &players_globals.teams, &team_digest_description);
	world_digest_add16(digest, uint16_t(actual_number_of_teams));
	// Adds the full matrix, not just the rows of existing teams, so the amount of data does not
	// depend on the map.
	for (const auto &row : players_globals.allies)
	{
		for (int32_t entry : row) world_digest_add32(digest, uint32_t(entry));
	}
}
