// statistics: samples, unit statistics, rankings, scoring rules and endings.
#include "statistics.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "errors.h"
#include "game.h"
#include "game_flags.h"
#include "mesh.h"
#include "monster_services.h"
#include "monsters.h"
#include "objects.h"
#include "services_dialogs.h"
#include "services_shell.h"
#include "services_sound.h"
#include "string_lists.h"
#include "tag_files.h"
#include "world_digest.h"
#include "world_math.h"

#include "lockstep.h"

namespace {

// Announcer sounds of this module.
enum : int16_t
{
	_game_sound_local_unit_died = 7,
	_game_sound_player_eliminated = 9, // a one-player team
	_game_sound_team_eliminated = 10
};

enum
{
	ELIMINATION_POPUP_TICKS = 15,
	RANKINGS_FLASH_PERIOD = 64,
	OVERLAY_CAPS_LOCK_ACTION = 3
};

// The selector count_team_flags takes for each scoring type.
constexpr uint16_t flag_count_selectors[NUMBER_OF_GAME_SCORING_TYPES] = {
	8, // attrition
	26, // steal the bacon
	26, // last man on the hill
	8, // scavenger hunt
	8, // flag rally
	14, // capture the flag
	14, // balls on parade
	8, // territories
	8, // captures
	10, // king of the hill
	9, // cattle drive
	8, // assassination
	8, // hunting
	8, // custom
	10, // king of the hill for vQDX
};
static_assert(sizeof(flag_count_selectors) / sizeof(flag_count_selectors[0]) == NUMBER_OF_GAME_SCORING_TYPES);

// For the run: `initialized`, the permanent rankings. For the map: the rest
// (kept as it stands for the next map of a continued game).
struct statistics_globals_data
{
	bool initialized;
	// Lets update_player_statistics record a finished map once, though it goes on being called
	// after the game is over.
	bool permanent_rankings_recorded;
	uint8_t unused2[2];
	// Kept 32 bits wide: the doubling passes 16 bits in games of several hours.
	int32_t ticks_per_sample;
	// Counts up from 0 within the current sample; advance_samples compares it with
	// ticks_per_sample.
	int32_t ticks_this_sample;
	int16_t number_of_samples;
	int16_t ticks_until_reranking; // -1 until the first ranking of the map
	// Goes up by one with each scheduled ranking, so a reader can tell that the tables have
	// changed.
	int16_t ranking_sequence;
	int16_t netgame_names_string_list_index;
	int16_t netgame_endings_string_list_index;
	int16_t netgame_rules_string_list_index;
	// Set once a target or hunted creature has been seen on this map, and not cleared again until
	// the next one. It tells a map whose targets are gone from one that has not shown any.
	bool netgame_targets_found_flag;
	uint8_t unused0[3]; // the record's padding, named
	// Slots 0 to number_of_samples - 1 are in use and the last of them is the current one. Slots
	// above may hold stale data after a merge.
	statistics_sample samples[MAXIMUM_STATISTICS_SAMPLES];
	// The total since the map began, kept alongside the samples so that merging them does not
	// affect it.
	statistics_sample sum;
	// Indexed by unit type. These counts are the source from which the rankings are rebuilt each
	// time.
	unit_statistics units[MAXIMUM_UNIT_DEFINITIONS_PER_MAP];
	int16_t player_ranking_count;
	int16_t team_ranking_count;
	// Stands in ranking order, not in player order, so a player is found by searching
	// player_index; the team table works the same way.
	player_ranking_data player_rankings[MAXIMUM_PLAYERS_PER_MAP];
	team_ranking_data team_rankings[MAXIMUM_TEAMS_PER_MAP];
	int16_t permanent_player_ranking_count;
	int16_t unused1;
	// Carried from map to map by unique identifier, and sorted by score after each recorded game.
	permanent_player_ranking_data permanent_player_rankings[MAXIMUM_PLAYERS_PER_MAP];
};

statistics_globals_data statistics_globals = {};

bool game_over(void)
{
	return game && (game->flags & _game_is_over_flag);
}

// Without a game this reports attrition, so callers get a known type and not NONE.
int16_t scoring(void)
{
	return game ? game->scoring : int16_t(_game_scoring_attrition);
}

bool scoring_is_known(int16_t type)
{
	return type >= 0 && type < NUMBER_OF_GAME_SCORING_TYPES;
}

bool option(uint32_t flag)
{
	return game && (game->option_flags & flag);
}

// Used where a product is formed in 64 bits: a result that does not fit stops at the 32-bit limit
// instead of changing sign.
int32_t saturate_32(int64_t value)
{
	if (value > INT32_MAX) return INT32_MAX;
	if (value < INT32_MIN) return INT32_MIN;
	return int32_t(value);
}

bool valid_player_index(int16_t player_index)
{
	return player_index >= 0 && player_index < MAXIMUM_PLAYERS_PER_MAP;
}

// Takes any index, NONE included, and gives null for one out of range, so that callers need just a
// null test. team_of does the same for teams.
const player_data *player_of(int16_t player_index)
{
	return valid_player_index(player_index) ? get_player_data(player_index) : nullptr;
}

team_data *team_of(int16_t team_index)
{
	return team_index >= 0 && team_index < MAXIMUM_TEAMS_PER_MAP ? get_team_data(team_index) : nullptr;
}

// Null for a null unit, which lets adjust_damage_statistics chain the lookups without a test at
// each step.
const monster_definition *monster_definition_of_unit(const unit_definition *unit)
{
	return unit ? get_monster_definition(unit->monster_type) : nullptr;
}

// ---------------------------------------------------------------- samples

void zero_sample(statistics_sample *sample)
{
	*sample = statistics_sample{};
}

// Sums wrap at 32 bits through wrap_add, which is defined behaviour where a plain signed addition
// would not be.
void add_player_statistics(player_statistics *total, const player_statistics *addend)
{
	for (int index = 0; index < MAXIMUM_PLAYERS_PER_MAP; ++index)
	{
		total->damage_against[index] = wrap_add(total->damage_against[index], addend->damage_against[index]);
		total->kills_against[index] = wrap_add(total->kills_against[index], addend->kills_against[index]);
	}
	total->score = wrap_add(total->score, addend->score);
}

// Word by word; `total` may be one of the addends.
void add_samples(statistics_sample *total, const statistics_sample *a, const statistics_sample *b)
{
	// The sum is built in a local copy because advance_samples passes the same slot as total and
	// as the first addend when it merges slots 0 and 1.
	statistics_sample result = *a;
	for (int index = 0; index < MAXIMUM_PLAYERS_PER_MAP; ++index) add_player_statistics(&result.players[index], &b->players[index]);
	add_player_statistics(&result.unattributed, &b->unattributed);
	result.lead_changes = wrap_add(result.lead_changes, b->lead_changes);
	*total = result;
}

statistics_sample *current_sample(void)
{
	statistics_globals_data &g = statistics_globals;
	// With a count of 0 this falls back to slot 0, so a score or damage booked that early still
	// has a row to go to.
	return &g.samples[g.number_of_samples > 0 ? g.number_of_samples - 1 : 0];
}

// A new sample once the current one has its ticks; twenty full samples are
// merged in pairs into ten of twice the length first.
void advance_samples(void)
{
	statistics_globals_data &g = statistics_globals;
	g.ticks_this_sample += 1;
	if (g.ticks_this_sample <= g.ticks_per_sample) return;
	g.ticks_this_sample = 0;
	if (g.number_of_samples >= MAXIMUM_STATISTICS_SAMPLES)
	{
		// Going upwards is what makes the merge work in place: slots 2 and 3 go into slot 1, 4 and
		// 5 into slot 2, and a slot is written only after it has been read.
		for (int index = 0; index < MAXIMUM_STATISTICS_SAMPLES / 2; ++index)
			add_samples(&g.samples[index], &g.samples[2 * index], &g.samples[2 * index + 1]);
		g.number_of_samples = MAXIMUM_STATISTICS_SAMPLES / 2;
		// The merged samples cover twice the time, so later ones must be twice as long for the
		// list to keep one time scale.
		g.ticks_per_sample = wrap_mul(g.ticks_per_sample, 2);
	}
	// After a merge the next slot still holds old figures, so it is cleared before it becomes the
	// current sample.
	zero_sample(&g.samples[g.number_of_samples]);
	g.number_of_samples += 1;
}

// ---------------------------------------------------------------- unit statistics

unit_statistics *unit_statistics_of(int16_t unit_type, bool log_bad_type)
{
	// A negative type or one past the table gives null. Whether that is also logged is the
	// caller's choice: damage passes false because a missing aggressor is ordinary, count changes
	// pass true.
	if (unit_type < 0 || unit_type >= MAXIMUM_UNIT_DEFINITIONS_PER_MAP)
	{
		if (log_bad_type) log_message(VAEL_HERE, "unit_type %d not in (0, %d]", int(unit_type), int(MAXIMUM_UNIT_DEFINITIONS_PER_MAP));
		return nullptr;
	}
	return &statistics_globals.units[unit_type];
}

// ---------------------------------------------------------------- permanent rankings

void adjust_permanent_player_rankings(void)
{
	// Rebuilds the table with one entry per player of the new map, in player order. A player whose
	// identifier was in the old table keeps the old totals, others start at zero, and entries of
	// players who are gone are dropped.
	statistics_globals_data &g = statistics_globals;
	permanent_player_ranking_data old[MAXIMUM_PLAYERS_PER_MAP];
	const int16_t old_count = g.permanent_player_ranking_count;
	// The table is written in place and the order may differ, so the old entries are searched in a
	// copy.
	memcpy(old, g.permanent_player_rankings, sizeof(old));
	int16_t count = get_number_of_players();
	if (count < 0) count = 0;
	if (count > MAXIMUM_PLAYERS_PER_MAP) count = MAXIMUM_PLAYERS_PER_MAP;
	for (int16_t player_index = 0; player_index < count; ++player_index)
	{
		const player_data *player = get_player_data(player_index);
		const uint16_t identifier = player ? uint16_t(player->unique_identifier) : uint16_t(0xffff);
		permanent_player_ranking_data ranking = {};
		ranking.unique_identifier = identifier;
		// Only the first old_count entries are looked at. After reset_permanent_player_rankings
		// that is none, so everybody starts afresh.
		for (int16_t index = 0; index < old_count; ++index)
		{
			if (old[index].unique_identifier == identifier)
			{
				ranking = old[index];
				break;
			}
		}
		// The copied entry still carries the index of the earlier map and must get the new one,
		// since permanent_ranking_of searches by it.
		ranking.player_index = player_index;
		g.permanent_player_rankings[player_index] = ranking;
	}
	for (int16_t index = count; index < MAXIMUM_PLAYERS_PER_MAP; ++index) g.permanent_player_rankings[index] = {};
	g.permanent_player_ranking_count = count;
}

// A search rather than an array access, because the table is sorted by score once a game has been
// recorded.
permanent_player_ranking_data *permanent_ranking_of(int16_t player_index)
{
	statistics_globals_data &g = statistics_globals;
	for (int16_t index = 0; index < g.permanent_player_ranking_count; ++index)
	{
		if (g.permanent_player_rankings[index].player_index == player_index) return &g.permanent_player_rankings[index];
	}
	return nullptr;
}

// Adds the finished game to the permanent table. It relies on the places set by sort_rankings, so
// update_player_rankings must have run; update_player_statistics sees to that, and to calling this
// once per map.
void record_permanent_rankings(void)
{
	statistics_globals_data &g = statistics_globals;
	for (int16_t team_rank = 0; team_rank < g.team_ranking_count; ++team_rank)
	{
		const team_ranking_data &team = g.team_rankings[team_rank];
		for (int16_t player_rank = 0; player_rank < g.player_ranking_count; ++player_rank)
		{
			const player_ranking_data &ranking = g.player_rankings[player_rank];
			const player_data *player = player_of(ranking.player_index);
			permanent_player_ranking_data *permanent = permanent_ranking_of(ranking.player_index);
			// Players are credited with the place of the team they started in, even if they belong
			// to another team now.
			if (!player || !permanent || player->original_team_index != team.team_index) continue;
			// The gain shrinks with the place: 65536 for place 0, 32768 for place 1, 21845 for
			// place 2. Teams that share a place earn the same.
			permanent->score = wrap_add(permanent->score, 65536 / (team.place + 1));
			if (team.place >= 0 && team.place < NUMBER_OF_PERMANENT_STANDINGS) permanent->standings[team.place] += 1;
			permanent->casualty_count = wrap_add(permanent->casualty_count, ranking.casualty_count);
			permanent->total_kill_count = wrap_add(permanent->total_kill_count, ranking.total_kill_count);
			permanent->total_damage = wrap_add(permanent->total_damage, ranking.total_damage);
		}
	}
	qsort_private(g.permanent_player_rankings, size_t(g.permanent_player_ranking_count), sizeof(permanent_player_ranking_data),
		compare_permanent_player_scores);
	g.permanent_rankings_recorded = true;
}

// ---------------------------------------------------------------- rankings

struct ranking_counts
{
	int32_t extant_units, extant_cost, alive_for_elimination, kills, casualties, casualty_cost, damage;
};

// Step 1: the counters of every player from the unit statistics.
void count_player_units(ranking_counts counts[MAXIMUM_PLAYERS_PER_MAP])
{
	// Adds each unit type's figures to the player who owns the type. Types without a monster
	// definition or a valid player are passed over, as are ambient life and invisible observers.
	statistics_globals_data &g = statistics_globals;
	const int16_t unit_types = std::min<int16_t>(get_unit_definition_count(), MAXIMUM_UNIT_DEFINITIONS_PER_MAP);
	for (int16_t unit_type = 0; unit_type < unit_types; ++unit_type)
	{
		const unit_definition *unit = get_unit_definition(unit_type);
		const monster_definition *definition = monster_definition_of_unit(unit);
		if (!definition || !valid_player_index(unit->player_index)) continue;
		if (definition->monster_class == _monster_class_ambient_life || definition->monster_class == _monster_class_invisible_observer) continue;
		const player_data *player = player_of(unit->player_index);
		const team_data *team = player ? team_of(player->team_index) : nullptr;
		// The units of an eliminated team, or of a player without a team, do not count as extant.
		// Their kills, casualties and damage below are still counted.
		const bool counts_alive = team && !(team->flags & _team_has_been_eliminated_flag);
		const unit_statistics &units = g.units[unit_type];
		ranking_counts &count = counts[unit->player_index];
		if (counts_alive)
		{
			count.extant_units = wrap_add(count.extant_units, units.current_count);
			count.extant_cost = wrap_add(count.extant_cost, wrap_mul(units.current_count, definition->cost));
			count.alive_for_elimination = wrap_add(count.alive_for_elimination, units.current_count_for_elimination_logic);
		}
		// Casualties are not stored but derived: with 10 units initially and 7 now there are 3,
		// and at a cost of 4 each the casualty cost is 12.
		const int32_t casualties = wrap_sub(units.initial_count, units.current_count);
		count.kills = wrap_add(count.kills, units.kills);
		count.casualties = wrap_add(count.casualties, casualties);
		count.casualty_cost = wrap_add(count.casualty_cost, wrap_mul(casualties, definition->cost));
		count.damage = wrap_add(count.damage, units.damage);
	}
}

// Step 2: flags held, possession and the maxima; whether every flag is scored.
bool count_flags(void)
{
	// Also updates the teams' own records, which team_ranking_score and the tie-breaks read later,
	// so it has to run before the team scores are set.
	int16_t flag_counts[MAXIMUM_TEAMS_PER_MAP] = {};
	const int16_t type = scoring();
	const uint16_t selector = scoring_is_known(type) ? flag_count_selectors[type] : uint16_t(_use_minimum_time_of_possession_flag);
	const bool all_scored = count_team_flags(flag_counts, selector, RANKING_FLAG_TICKS);
	for (int16_t team_index = 0; team_index < MAXIMUM_TEAMS_PER_MAP; ++team_index)
	{
		team_data *team = team_of(team_index);
		if (!team) continue;
		const int16_t held = flag_counts[team_index];
		// The rankings run at intervals, so a team that holds a flag now is credited with a whole
		// RANKING_FLAG_TICKS and not with a single tick.
		if (held > 0) team->game_time_of_possession = wrap_add(team->game_time_of_possession, RANKING_FLAG_TICKS);
		team->number_of_flags_owned = held;
		// A new maximum sets both times, an equalled one moves just the last. Holding 3 flags at
		// time 100, 3 at 200 and 2 at 300 leaves a maximum of 3, first reached at 100 and last
		// held at 200.
		if (held > team->maximum_number_of_flags_owned)
		{
			team->maximum_number_of_flags_owned = held;
			team->game_time_at_maximum_flags_owned = game->game_time;
			team->last_game_time_at_maximum_flags_owned = game->game_time;
		}
		else if (held == team->maximum_number_of_flags_owned)
		{
			team->last_game_time_at_maximum_flags_owned = game->game_time;
		}
	}
	return all_scored;
}

// Searches by team index, because sort_rankings reorders the table. Null for a team without an
// entry.
team_ranking_data *team_ranking_slot(int16_t team_index)
{
	statistics_globals_data &g = statistics_globals;
	for (int16_t index = 0; index < g.team_ranking_count; ++index)
	{
		if (g.team_rankings[index].team_index == team_index) return &g.team_rankings[index];
	}
	return nullptr;
}

// Called once per player, on top of the team's own score that the entry starts with. It must run
// before team_ranking_score replaces that sum for the types that are ranked by something else.
void add_into_team_ranking(team_ranking_data *team, const player_ranking_data &player)
{
	team->casualty_count = wrap_add(team->casualty_count, player.casualty_count);
	team->casualty_cost = wrap_add(team->casualty_cost, player.casualty_cost);
	team->extant_unit_count = wrap_add(team->extant_unit_count, player.extant_unit_count);
	team->extant_cost = wrap_add(team->extant_cost, player.extant_cost);
	team->total_kill_count = wrap_add(team->total_kill_count, player.total_kill_count);
	team->total_damage = wrap_add(team->total_damage, player.total_damage);
	team->score = wrap_add(team->score, player.score);
}

// Step 4: the ranking score by scoring type.
int32_t team_ranking_score(const team_data *team, const team_ranking_data &ranking)
{
	// Flag and time types are ranked by the team's records. Cattle drive, assassination and
	// hunting keep the summed score already in the entry.
	switch (scoring())
	{
	case _game_scoring_attrition:
		return game_play_version <= DAMAGE_DIVIDED_BY_100_UNTIL_VERSION ? ranking.total_damage / 100 : ranking.total_damage;
	case _game_scoring_scavenger_hunt:
	case _game_scoring_flag_rally: return team->number_of_numbered_flags_captured;
	case _game_scoring_king_of_the_hill:
	case _game_scoring_king_of_the_hill_qdx: return team->game_time_of_possession;
	case _game_scoring_cattle_drive:
	case _game_scoring_assassination:
	case _game_scoring_hunting: return ranking.score;
	case _game_scoring_steal_the_bacon:
	case _game_scoring_last_man_on_the_hill:
	case _game_scoring_capture_the_flag:
	case _game_scoring_balls_on_parade:
	case _game_scoring_territories:
	case _game_scoring_captures:
	case _game_scoring_custom: return team->number_of_flags_owned;
	}
	// update_player_rankings turns an unknown type away before it gets here, so this is reached
	// only if a type is added without a case.
	vhalt();
	return ranking.score;
}

struct target_counts
{
	int32_t netgame_targets[MAXIMUM_TEAMS_PER_MAP];
	int32_t total_netgame_targets;
	int32_t hunted_creatures;
};

// Step 5: the netgame targets of every team and the hunted creatures left.
void count_netgame_targets(target_counts *targets)
{
	*targets = {};
	for (int16_t monster_index = 0; monster_index < MAXIMUM_MONSTERS_PER_MAP; ++monster_index)
	{
		// Goes through the whole range of slots; an unused one gives null.
		const monster_data *monster = try_get_monster_data(monster_index);
		if (!monster) continue;
		// A monster off the mesh is not in play, except one that is teleporting in: it is about to
		// be and still counts as a target.
		if ((monster->flags & _monster_has_left_the_mesh_flag) && !(monster->flags & _monster_is_teleporting_in_flag)) continue;
		if (monster->extra_flags & _monster_is_hunted_creature_extra_flag)
		{
			targets->hunted_creatures += 1;
			statistics_globals.netgame_targets_found_flag = true;
		}
		// A target without a valid team counts for nobody, nor in the total. The test also keeps
		// the owner's index within the array below.
		if ((monster->extra_flags & _monster_is_netgame_target_extra_flag) && team_of(monster->owner_team_index))
		{
			targets->netgame_targets[monster->owner_team_index] += 1;
			targets->total_netgame_targets += 1;
			statistics_globals.netgame_targets_found_flag = true;
		}
	}
}

// From DEATHMATCH_ALIVE_VERSION on, a game without such a player is brought to an end by
// update_player_rankings.
bool human_player_with_team_connected(void)
{
	for (int16_t player_index = 0; player_index < get_number_of_players(); ++player_index)
	{
		const player_data *player = get_player_data(player_index);
		if (player && player->type == _player_type_human && player->team_index != NONE &&
			!(player->flags & _player_has_been_dropped_flag))
			return true;
	}
	return false;
}

// Step 6: what the last team standing gains as the game ends by elimination.
void credit_last_team_standing(int16_t team_index, const target_counts &targets, int16_t teams_started)
{
	// team_index is NONE when nobody is left, and team_of then gives null: the cases below that
	// credit something do so only for a real team.
	team_data *team = team_of(team_index);
	team_ranking_data *ranking = team ? team_ranking_slot(team_index) : nullptr;
	const bool qdx = option(_game_option_uses_qdx_flag);
	// Only a running countdown has time left to give; in other states the gain is 0.
	const int32_t remaining = game->time_state == _game_time_countdown ? game->time_remaining : 0;
	switch (scoring())
	{
	case _game_scoring_king_of_the_hill_qdx:
		// This type credits the remaining time only in a game that began with two teams; otherwise
		// it is like no credit at all.
		if (teams_started != 2) break;
		[[fallthrough]];
	case _game_scoring_king_of_the_hill:
		if (!team) break;
		// The last team is treated as holding the hill to the end: with 900 ticks left it gains
		// 900. The ranking entry gets the same amount because its score was already taken from the
		// team in step 4.
		team->game_time_of_possession = wrap_add(team->game_time_of_possession, remaining);
		if (ranking) ranking->score = wrap_add(ranking->score, remaining);
		break;
	case _game_scoring_cattle_drive:
		if (!team) break;
		// The team scores the targets it still owns, as though each had been brought home.
		team->score = int16_t(team->score + targets.netgame_targets[team_index]);
		if (ranking) ranking->score = wrap_add(ranking->score, targets.netgame_targets[team_index]);
		if (game_play_version >= ENDING_CREDIT_TIMES_VERSION) team->game_time_at_last_score = game->game_time;
		break;
	case _game_scoring_hunting:
		// No credit for the creatures left under the first option, nor under the second in games
		// of version 1710 or earlier.
		if (!team || qdx || (game_play_version <= 1710 && option(_game_option_uses_anticlump_flag))) break;
		team->score = int16_t(team->score + targets.hunted_creatures);
		if (ranking) ranking->score = wrap_add(ranking->score, targets.hunted_creatures);
		if (game_play_version >= ENDING_CREDIT_TIMES_VERSION)
		{
			team->game_time_at_last_score = game->game_time;
			team->game_time_at_maximum_flags_owned = game->game_time;
		}
		break;
	case _game_scoring_attrition:
	case _game_scoring_assassination: break;
	default:
		// The remaining known types name the winner directly. compare_team_scores puts that team
		// first whatever its score, so this has to happen before the sort.
		if (team) game->winning_team_index = team_index;
		break;
	}
}

void sort_rankings(void)
{
	statistics_globals_data &g = statistics_globals;
	qsort_private(g.player_rankings, size_t(g.player_ranking_count), sizeof(player_ranking_data), compare_player_scores);
	qsort_private(g.team_rankings, size_t(g.team_ranking_count), sizeof(team_ranking_data), compare_team_scores);
	for (int16_t index = 0; index < g.team_ranking_count; ++index)
	{
		if (index == 0) g.team_rankings[index].place = 0;
		else
		{
			const int16_t previous = g.team_rankings[index - 1].place;
			// Teams that compare equal share a place and the next one follows without a gap: two
			// tied teams and a third behind them get 0, 0 and 1.
			g.team_rankings[index].place =
				compare_team_scores(&g.team_rankings[index - 1], &g.team_rankings[index]) == 0 ? previous : int16_t(previous + 1);
		}
	}
}

bool team_has_players(const team_data *team)
{
	return team && team->number_of_players > 0;
}

// Step 8: the scoring type's own ending and elimination rules.
void apply_scoring_rules(bool all_flags_scored, const target_counts &targets)
{
	// Runs last, after the end by elimination, so the game may already be over. The loops and
	// endings here test game_over, and eliminate_team does so itself.
	const bool qdx = option(_game_option_uses_qdx_flag);
	switch (scoring())
	{
	case _game_scoring_steal_the_bacon:
	case _game_scoring_last_man_on_the_hill: suspend_end_game(!all_flags_scored); break;
	case _game_scoring_scavenger_hunt:
	case _game_scoring_flag_rally:
	{
		suspend_end_game(!all_flags_scored);
		const int16_t numbered = get_number_of_numbered_flags();
		if (numbered <= 0) break; // nothing to collect: no team can hold all of nothing
		for (int16_t team_index = 0; team_index < MAXIMUM_TEAMS_PER_MAP && !game_over(); ++team_index)
		{
			const team_data *team = team_of(team_index);
			if (!team_has_players(team)) continue;
			// With 5 numbered flags a team holding 4 is announced as about to win, and one holding
			// 5 ends the game.
			if (team->number_of_numbered_flags_captured == numbered - 1) team_is_about_to_win(team_index);
			if (team->number_of_numbered_flags_captured >= numbered) end_game(true);
		}
		break;
	}
	case _game_scoring_capture_the_flag:
	case _game_scoring_balls_on_parade:
		suspend_end_game(!all_flags_scored);
		for (int16_t team_index = 0; team_index < MAXIMUM_TEAMS_PER_MAP; ++team_index)
		{
			const team_data *team = team_of(team_index);
			// Holding no flag at the time of a ranking costs a team the game in these two types.
			if (team && team->number_of_flags_owned == 0) eliminate_team(team_index);
		}
		break;
	case _game_scoring_territories:
	case _game_scoring_captures:
	{
		suspend_end_game(!all_flags_scored);
		const int16_t unnumbered = get_number_of_unnumbered_flags();
		if (unnumbered <= 0) break;
		for (int16_t team_index = 0; team_index < MAXIMUM_TEAMS_PER_MAP && !game_over(); ++team_index)
		{
			const team_data *team = team_of(team_index);
			// A team wins by holding every unnumbered flag. The suspension set above is lifted
			// before the end except under the option tested below.
			if (!team_has_players(team) || team->number_of_flags_owned < unnumbered) continue;
			if (!qdx) suspend_end_game(false);
			end_game(true);
		}
		break;
	}
	case _game_scoring_cattle_drive:
		// The flag guards the start of a map: with no target seen so far, a total of 0 does not
		// end the game.
		if (targets.total_netgame_targets == 0 && statistics_globals.netgame_targets_found_flag && !game_over()) end_game(true);
		break;
	case _game_scoring_assassination:
		for (int16_t team_index = 0; team_index < MAXIMUM_TEAMS_PER_MAP; ++team_index)
		{
			// A team with none of its own targets left is out.
			if (team_of(team_index) && targets.netgame_targets[team_index] == 0) eliminate_team(team_index);
		}
		break;
	case _game_scoring_hunting:
		if (targets.hunted_creatures == 0 && !game_over()) end_game(true);
		break;
	default: break;
	}
}

void update_player_rankings(void)
{
	// Rebuilds both tables from the unit statistics and then acts on the result: eliminations, the
	// end of the game and the scoring type's own rules. The steps depend on each other's results
	// and must keep their order. A game must exist.
	statistics_globals_data &g = statistics_globals;
	const bool cooperative = option(_game_option_cooperative_flag);
	const int16_t type = scoring();
	if (!scoring_is_known(type))
	{
		vhalt();
		return;
	}

	ranking_counts counts[MAXIMUM_PLAYERS_PER_MAP] = {};
	count_player_units(counts);
	const bool all_flags_scored = count_flags();

	// Team rankings start from the teams' own scores.
	g.team_ranking_count = 0;
	for (int16_t team_index = 0; team_index < MAXIMUM_TEAMS_PER_MAP; ++team_index)
	{
		const team_data *team = team_of(team_index);
		if (!team) continue;
		team_ranking_data &ranking = g.team_rankings[g.team_ranking_count++];
		ranking = {};
		ranking.team_index = team_index;
		// Entries start from the team's score, and the scores booked to single players are added
		// in step 3.
		ranking.score = team->score;
	}

	// Step 3: the players, added into their original teams.
	bool team_alive[MAXIMUM_TEAMS_PER_MAP] = {};
	// The first team found alive in player order. It is used as the winner only when no more than
	// one team is alive, so the order does not matter then.
	int16_t first_alive_team = NONE;
	// In a deathmatch of these versions a team stays alive without any units.
	const bool deathmatch = option(_game_option_deathmatch_flag) && game_play_version >= DEATHMATCH_ALIVE_VERSION;
	g.player_ranking_count = 0;
	for (int16_t player_index = 0; player_index < get_number_of_players() && player_index < MAXIMUM_PLAYERS_PER_MAP; ++player_index)
	{
		const player_data *player = get_player_data(player_index);
		if (!player) continue;
		const ranking_counts &count = counts[player_index];
		player_ranking_data &ranking = g.player_rankings[g.player_ranking_count++];
		ranking = {};
		ranking.player_index = player_index;
		ranking.casualty_count = count.casualties;
		ranking.casualty_cost = count.casualty_cost;
		ranking.extant_unit_count = count.extant_units;
		ranking.extant_cost = count.extant_cost;
		ranking.total_kill_count = count.kills;
		ranking.score = g.sum.players[player_index].score;
		// Damage that a player's units did to the player's own units is taken out of the total.
		int32_t damage = wrap_sub(count.damage, g.sum.players[player_index].damage_against[player_index]);
		if (game_play_version <= UNATTRIBUTED_DAMAGE_SUBTRACTED_UNTIL_VERSION)
			damage = wrap_sub(damage, g.sum.unattributed.damage_against[player_index]);
		ranking.total_damage = damage;
		if (team_ranking_data *team_ranking = team_ranking_slot(player->original_team_index)) add_into_team_ranking(team_ranking, ranking);

		const team_data *original_team = team_of(player->original_team_index);
		// Life is credited to the team a player began in, and only if the player still has a team
		// and that original team has not been eliminated before.
		if (player->team_index != NONE && (count.alive_for_elimination > 0 || deathmatch) && original_team &&
			!(original_team->flags & _team_has_been_eliminated_flag))
		{
			team_alive[player->original_team_index] = true;
			if (first_alive_team == NONE) first_alive_team = player->original_team_index;
		}
	}

	// Step 4: eliminations and the teams' ranking scores.
	for (int16_t index = 0; index < g.team_ranking_count; ++index)
	{
		team_ranking_data &ranking = g.team_rankings[index];
		team_data *team = team_of(ranking.team_index);
		// Places without players from the start are neither eliminated nor given a score;
		// compare_team_scores sorts them to the end.
		if (!team || team->original_number_of_players == 0) continue;
		// In a cooperative game no team is eliminated for lack of units, and the end by
		// elimination below is skipped too.
		if (!cooperative && !game_over() && !team_alive[ranking.team_index]) eliminate_team(ranking.team_index);
		if (type == _game_scoring_attrition || type == _game_scoring_hunting)
		{
			// These two types have no flags to hold, so the field serves as the highest score seen
			// and the time as when it was reached. compare_team_scores breaks ties by that time.
			if (uint32_t(ranking.score) > uint32_t(uint16_t(team->maximum_number_of_flags_owned)))
			{
				team->maximum_number_of_flags_owned = int16_t(ranking.score);
				team->game_time_at_maximum_flags_owned = game->game_time;
			}
		}
		ranking.score = team_ranking_score(team, ranking);
	}

	target_counts targets = {};
	// Only these types use the targets, so others are spared the scan over the monsters and see
	// zeros.
	if (type == _game_scoring_cattle_drive || type == _game_scoring_assassination || type == _game_scoring_hunting)
		count_netgame_targets(&targets);

	// Step 6: the end by elimination.
	bool ending = false;
	if (!game_over() && !cooperative)
	{
		int16_t teams_alive = 0;
		for (bool alive : team_alive) teams_alive = int16_t(teams_alive + (alive ? 1 : 0));
		const int16_t teams_started = actual_number_of_teams;
		// Once two teams remain an alliance between them would leave nobody to beat.
		if (teams_alive == 2) break_all_alliances();
		// With several teams at the start, one or none left ends the game. A game begun with a
		// single team ends only when that team is gone.
		if ((teams_alive <= 1 && teams_started > 1) || (teams_alive == 0 && teams_started >= 1))
		{
			ending = true;
			credit_last_team_standing(teams_alive > 0 ? first_alive_team : int16_t(NONE), targets, teams_started);
		}
		if (game_play_version >= DEATHMATCH_ALIVE_VERSION && !human_player_with_team_connected()) ending = true;
	}

	// After the credit, which changes scores and may name a winner, and before end_game, so that
	// the tables are in final order when the game ends.
	sort_rankings();

	if (ending)
	{
		// Lifts any suspension left by an earlier ranking, so that a last team standing is not
		// held back by unscored flags.
		suspend_end_game(false);
		end_game(true);
	}
	apply_scoring_rules(all_flags_scored, targets);
}

// A list the data set lacks leaves its texts empty rather than failing the map.
int16_t string_list_index(tag list_tag)
{
	return tag_file_exists(make_tag("stli"), list_tag) ? string_list_tag_to_string_index(list_tag) : int16_t(NONE);
}

} // namespace

// ---------------------------------------------------------------- life cycle

void initialize_player_statistics(void)
{
	// Clears everything, the permanent rankings included, so it belongs at the start of the run.
	// Between maps initialize_player_statistics_for_new_map is used, which keeps them.
	statistics_globals = {};
	statistics_globals.initialized = true;
	statistics_globals.ticks_until_reranking = NONE;
	statistics_globals.number_of_samples = 1;
	statistics_globals.ticks_per_sample = INITIAL_TICKS_PER_SAMPLE;
	statistics_globals.netgame_names_string_list_index = NONE;
	statistics_globals.netgame_endings_string_list_index = NONE;
	statistics_globals.netgame_rules_string_list_index = NONE;
}

void initialize_player_statistics_for_new_map(void)
{
	// Resets what belongs to one map. The players must already be set up, since the permanent
	// table is rebuilt from them here.
	statistics_globals_data &g = statistics_globals;
	g.initialized = true;
	g.permanent_rankings_recorded = false;
	g.ticks_per_sample = INITIAL_TICKS_PER_SAMPLE;
	g.ticks_this_sample = 0;
	// One empty sample is open from the start, so current_sample has a proper slot before the
	// first tick.
	g.number_of_samples = 1;
	for (statistics_sample &sample : g.samples) zero_sample(&sample);
	zero_sample(&g.sum);
	for (unit_statistics &units : g.units) units = {};
	// Below zero means that nothing has been ranked yet; it also makes the first update rank at
	// once.
	g.ticks_until_reranking = NONE;
	g.ranking_sequence = 0;
	g.netgame_targets_found_flag = false;
	g.player_ranking_count = 0;
	g.team_ranking_count = 0;
	// Unused entries carry NONE as their index, so they cannot be mistaken for player or team 0.
	for (player_ranking_data &ranking : g.player_rankings) ranking = {NONE, 0, 0, 0, 0, 0, 0, 0, 0};
	for (team_ranking_data &ranking : g.team_rankings) ranking = {NONE, 0, 0, 0, 0, 0, 0, 0, 0};
	g.netgame_names_string_list_index = string_list_index(NETGAME_NAMES_STRING_LIST_TAG);
	g.netgame_endings_string_list_index = string_list_index(NETGAME_ENDINGS_STRING_LIST_TAG);
	g.netgame_rules_string_list_index = string_list_index(NETGAME_RULES_STRING_LIST_TAG);
	adjust_permanent_player_rankings();
	if (game && !scoring_is_known(game->scoring))
	{
		// Every scoring rule and name list is indexed by the type: the map cannot run.
		error_message(_error_data_corrupted, VAEL_HERE, "the game's scoring type #%d is not one of the #%d known (0 to #%d).",
			int(game->scoring), int(NUMBER_OF_GAME_SCORING_TYPES), int(NUMBER_OF_GAME_SCORING_TYPES - 1));
	}
}

void ressurect_player_statistics_from_old_map(void)
{
	// Only switches the updates back on. The figures are those left in the globals, untouched by
	// dispose_player_statistics_from_old_map.
	statistics_globals.initialized = true;
}

void dispose_player_statistics_from_old_map(void)
{
	// Stops update_player_statistics without clearing anything, so that the statistics can still
	// be read or resumed.
	statistics_globals.initialized = false;
}

// ---------------------------------------------------------------- the game's course

void update_player_statistics(void)
{
	// Runs once per tick: ranks when due, advances the samples, and once the game is over writes
	// the permanent rankings. Does nothing without a game or while switched off.
	statistics_globals_data &g = statistics_globals;
	if (!game || !g.initialized) return;
	bool ranked = false;
	if (!game_over())
	{
		g.ticks_until_reranking = int16_t(g.ticks_until_reranking - 1);
		// The two rules differ by one update. With a period of 10 the older versions rank on every
		// eleventh update and the newer ones on every tenth. The version decides so that an older
		// game keeps its own timing.
		const bool due = game_play_version < RERANKING_AT_ZERO_VERSION ? g.ticks_until_reranking < 0 : g.ticks_until_reranking <= 0;
		if (due)
		{
			g.ranking_sequence = int16_t(g.ranking_sequence + 1);
			// Set before the ranking runs, so player_rankings_exist and finalize_winning_team
			// already see a ranked map if they are called while the game ends.
			g.ticks_until_reranking = RANKING_UPDATE_PERIOD;
			update_player_rankings();
			ranked = true;
		}
		advance_samples();
	}
	// Asked again, because the ranking just made may have ended the game.
	if (game_over() && !g.permanent_rankings_recorded)
	{
		// If the game ended outside a ranking, the tables are out of date and are rebuilt before
		// they are recorded.
		if (!ranked) update_player_rankings();
		record_permanent_rankings();
		if (game->type == _game_type_replay && !restoring_from_saved_game()) open_postgame_carnage_report_dialog();
	}
}

void force_player_statistics_update(void)
{
	// 0 becomes -1 in the update, which is due under both version rules.
	statistics_globals.ticks_until_reranking = 0;
	update_player_statistics();
}

int32_t weighted_damage_amount(int32_t damage, int32_t maximum_vitality, int32_t cost, int16_t version)
{
	// Also the result for a target without an object definition, for which the caller passes 0; it
	// avoids the division by zero.
	if (maximum_vitality == 0) return 0;
	// The order of the operations changes the rounding. For damage 10, vitality 100 and cost 3 the
	// newer way gives 7680 / 100 = 76, the older one 25 * 3 = 75. Games of older versions must
	// keep the older result.
	if (version >= DAMAGE_WEIGHTED_BEFORE_DIVISION_VERSION)
		return saturate_32(int64_t(cost) * int64_t(damage) * 256 / int64_t(maximum_vitality));
	const int64_t share = int64_t(damage) * 256 / int64_t(maximum_vitality);
	return saturate_32(share * int64_t(cost));
}

void adjust_damage_statistics(int16_t aggressor_unit_type, int16_t target_unit_type, int32_t damage, bool died,
	bool netgame_target, bool ambient_life, bool adjust_damage, int16_t owner_player_index)
{
	// Books one hit in up to four places: the sample rows, the unit counts, the announcer and the
	// team points. Once the game is over nothing changes any more.
	statistics_globals_data &g = statistics_globals;
	if (!game || game_over()) return;
	const unit_definition *target_unit = get_unit_definition(target_unit_type);
	const monster_definition *target = monster_definition_of_unit(target_unit);
	const object_definition *object = target ? get_object_definition(target->object_type) : nullptr;
	const int32_t amount = weighted_damage_amount(damage, object ? object->maximum_vitality : 0, target ? target->cost : 0,
		game_play_version);

	const unit_definition *aggressor_unit = get_unit_definition(aggressor_unit_type);
	// A unit without a valid player is treated as having none; its damage then goes to the
	// unattributed row.
	const int16_t aggressor_player_index = aggressor_unit && valid_player_index(aggressor_unit->player_index) ? aggressor_unit->player_index : int16_t(NONE);
	const int16_t target_player_index = target_unit && valid_player_index(target_unit->player_index) ? target_unit->player_index : int16_t(NONE);
	const player_data *aggressor_player = player_of(aggressor_player_index);
	const player_data *target_player = player_of(target_player_index);
	// Only two players of the same team are not enemies. If either side has no player, or the
	// aggressor has no team, the hit counts as one between enemies.
	const bool enemies = !(aggressor_player && target_player && aggressor_player->team_index != NONE &&
		aggressor_player->team_index == target_player->team_index);

	// Who did what to whose units.
	if (target_player_index != NONE && !ambient_life && adjust_damage)
	{
		// The current sample and the running sum get the same entry, which keeps the sum equal to
		// what the samples add up to.
		for (statistics_sample *sample : {current_sample(), &g.sum})
		{
			player_statistics *row = aggressor_player_index != NONE ? &sample->players[aggressor_player_index] : &sample->unattributed;
			row->damage_against[target_player_index] = wrap_add(row->damage_against[target_player_index], amount);
			if (died) row->kills_against[target_player_index] = wrap_add(row->kills_against[target_player_index], 1);
		}
	}

	// The unit definitions' counts.
	const bool target_is_ambient_class = target && target->monster_class == _monster_class_ambient_life;
	// Unit kills and damage are earned against enemies only, though the sample rows above also
	// record hits within a team. update_player_rankings relies on those rows.
	if (enemies && aggressor_unit && adjust_damage && !target_is_ambient_class)
	{
		if (unit_statistics *aggressor = unit_statistics_of(aggressor_unit_type, false))
		{
			aggressor->damage = wrap_add(aggressor->damage, amount);
			if (died) aggressor->kills = wrap_add(aggressor->kills, 1);
		}
	}
	const bool has_owner = valid_player_index(owner_player_index);
	if (unit_statistics *units = unit_statistics_of(target_unit_type, false))
	{
		units->current_vitality = wrap_sub(units->current_vitality, amount);
		if (died)
		{
			units->current_count = wrap_sub(units->current_count, 1);
			units->current_count_for_elimination_logic = wrap_sub(units->current_count_for_elimination_logic, 1);
			// A unit that dies without an owner leaves the initial count as well: 10 of 10 becomes
			// 9 of 9, so it is not shown as a casualty.
			if (!has_owner) units->initial_count = wrap_sub(units->initial_count, 1);
		}
	}

	// The announcer: one of the local player's units is lost.
	if (died && target && target_player_index != NONE && target_player_index == local_player_index && has_owner &&
		!(game->type == _game_type_networked && local_player_team_index == NONE) &&
		target->monster_class != _monster_class_invisible_observer &&
		!((target->monster_class == _monster_class_suicide || target->monster_class == _monster_class_ambient_life) && !enemies))
	{
		queue_game_sound(_game_sound_local_unit_died);
	}

	// Team points.
	if (died && aggressor_player)
	{
		const int16_t aggressor_team = aggressor_player->team_index;
		const int16_t target_team = target_player ? target_player->team_index : int16_t(NONE);
		if (scoring() == _game_scoring_assassination && netgame_target && !ambient_life)
		{
			// Killing a target of one's own team costs that team a point; killing another's earns
			// one.
			if (aggressor_team != NONE && aggressor_team == target_team) score_points(target_team, -1);
			else score_points(aggressor_team, 1);
		}
		else if (scoring() == _game_scoring_hunting && netgame_target)
		{
			score_points(aggressor_team, 1);
		}
	}
}

void adjust_unit_statistics(int16_t unit_type, int32_t delta_count, int32_t delta_vitality)
{
	// Units that join or leave change the initial and current counts together, so the casualties,
	// which are the difference, stay the same. An unknown type is logged and ignored.
	unit_statistics *units = unit_statistics_of(unit_type, true);
	if (!units) return;
	units->initial_count = wrap_add(units->initial_count, delta_count);
	units->initial_vitality = wrap_add(units->initial_vitality, delta_vitality);
	units->current_count = wrap_add(units->current_count, delta_count);
	units->current_vitality = wrap_add(units->current_vitality, delta_vitality);
	units->current_count_for_elimination_logic = wrap_add(units->current_count_for_elimination_logic, delta_count);
}

void adjust_unit_statistics_for_elimination(int16_t unit_type, int32_t delta)
{
	// Changes only the count that decides whether a team is alive. The unit still counts as
	// present in the rankings.
	unit_statistics *units = unit_statistics_of(unit_type, true);
	if (units) units->current_count_for_elimination_logic = wrap_add(units->current_count_for_elimination_logic, delta);
}

void move_unit_statistics(int16_t old_unit_type, int16_t new_unit_type, int32_t vitality)
{
	// Takes one unit out of the old type and puts it into the new one. Initial and current counts
	// move alike, so neither type shows a casualty and the totals are unchanged.
	adjust_unit_statistics(old_unit_type, -1, wrap_neg(vitality));
	adjust_unit_statistics(new_unit_type, 1, vitality);
}

void adjust_player_score(int16_t player_index, int32_t delta)
{
	statistics_globals_data &g = statistics_globals;
	// NONE is allowed and means the unattributed row; other indexes out of range are ignored.
	if (player_index != NONE && !valid_player_index(player_index)) return;
	for (statistics_sample *sample : {current_sample(), &g.sum})
	{
		player_statistics *row = player_index == NONE ? &sample->unattributed : &sample->players[player_index];
		row->score = wrap_add(row->score, delta);
	}
}

void score_points(int16_t team_index, int32_t delta)
{
	team_data *team = team_of(team_index);
	if (!team) return;
	// The score is kept in 16 bits, while the sum is formed in 32.
	team->score = int16_t(int32_t(team->score) + delta);
	// The time breaks ties in cattle drive and assassination, earlier being better, so a lost
	// point must not move it.
	if (delta > 0 && game) team->game_time_at_last_score = game->game_time;
}

void eliminate_team(int16_t team_index)
{
	team_data *team = team_of(team_index);
	// Called at each ranking for teams that are down, so a repeated call must do nothing: sound,
	// time and units are dealt with the first time only.
	if (!game || game_over() || !team || (team->flags & _team_has_been_eliminated_flag) || team->number_of_players == 0) return;
	// Set before the units are removed, so that a call for the same team from within that step
	// returns at the test above.
	team->flags |= _team_has_been_eliminated_flag;
	team->game_time_at_elimination = game->game_time;
	queue_game_sound(team->original_number_of_players == 1 ? _game_sound_player_eliminated : _game_sound_team_eliminated);
	eliminate_units_of_losing_team(team_index);
	// What follows concerns only the screen of the eliminated player's own machine.
	if (team_index != local_player_team_index) return;
	if (game->type == _game_type_networked && (game_preferences_flags() & _game_pref_enabled_camera_tracking_by_default_flag))
	{
		set_camera_control_flags(get_camera_control_flags() | _camera_controlled_by_object_tracking_flag);
		const int16_t list = string_list_index(NETGAME_CAMERA_TRACKING_STRING_LIST_TAG);
		set_console_popup(get_string_from_list(list, 0), get_string_from_list(list, 1), ELIMINATION_POPUP_TICKS);
	}
	clear_limited_visibility_if_applicable();
}

void finalize_winning_team(void)
{
	statistics_globals_data &g = statistics_globals;
	// Keeps a winner already named and does nothing before the first ranking, when the table has
	// no order yet.
	if (!game || game->winning_team_index != NONE || g.ticks_until_reranking < 0 || g.team_ranking_count == 0) return;
	// A shared first place leaves the winner at NONE. With fewer than two teams or entries there
	// is nobody to tie with.
	if (actual_number_of_teams < 2 || g.team_ranking_count < 2 || g.team_rankings[0].place != g.team_rankings[1].place)
		game->winning_team_index = g.team_rankings[0].team_index;
}

// ---------------------------------------------------------------- readers

int16_t get_ranking_sequence(void)
{
	return statistics_globals.ranking_sequence;
}

bool player_rankings_exist(void)
{
	// False from the start of a map until its first ranking. The countdown is set afresh at each
	// ranking and does not rest below zero afterwards.
	return statistics_globals.ticks_until_reranking >= 0;
}

const player_ranking_data *get_player_rankings(int16_t *count)
{
	// Here and in the readers below, the count may be null if it is not wanted, and the pointer
	// leads into the live table, whose entries move at the next ranking.
	if (count) *count = statistics_globals.player_ranking_count;
	return statistics_globals.player_rankings;
}

const team_ranking_data *get_team_rankings(int16_t *count)
{
	if (count) *count = statistics_globals.team_ranking_count;
	return statistics_globals.team_rankings;
}

const team_ranking_data *get_team_ranking(int16_t team_index)
{
	// Valid until the next ranking, which clears and reorders the table.
	return team_ranking_slot(team_index);
}

const player_ranking_data *get_player_ranking(int16_t player_index)
{
	statistics_globals_data &g = statistics_globals;
	for (int16_t index = 0; index < g.player_ranking_count; ++index)
	{
		if (g.player_rankings[index].player_index == player_index) return &g.player_rankings[index];
	}
	return nullptr;
}

const unit_statistics *get_unit_statistics(void)
{
	return statistics_globals.units;
}

const statistics_sample *get_player_statistics_sample_range(int16_t *sample_count, int32_t *ticks_per_sample,
	int32_t *ticks_in_last_sample)
{
	const statistics_globals_data &g = statistics_globals;
	// The last of these samples is still running. ticks_in_last_sample tells how much of it has
	// passed, while the others span ticks_per_sample each.
	if (sample_count) *sample_count = g.number_of_samples;
	if (ticks_per_sample) *ticks_per_sample = g.ticks_per_sample;
	if (ticks_in_last_sample) *ticks_in_last_sample = g.ticks_this_sample;
	return g.samples;
}

const statistics_sample *sum_player_statistics_sample_range(void)
{
	return &statistics_globals.sum;
}

const permanent_player_ranking_data *get_permanent_player_rankings(int16_t *count)
{
	if (count) *count = statistics_globals.permanent_player_ranking_count;
	return statistics_globals.permanent_player_rankings;
}

void reset_permanent_player_rankings(void)
{
	// The entries stay in memory but are out of reach, as the searches stop at the count. The next
	// map starts its players at zero.
	statistics_globals.permanent_player_ranking_count = 0;
}

bool get_netgame_targets_found(void)
{
	return statistics_globals.netgame_targets_found_flag;
}

const char *get_game_scoring_string(void)
{
	const int16_t type = scoring();
	// A custom game is described by the map itself, through the first string of the list named in
	// the mesh header. Other types have their name at their own index.
	if (type == _game_scoring_custom)
	{
		const mesh_header *header = get_mesh_header();
		return header ? get_string_from_list(header->map_description_string_index, 0) : "";
	}
	if (!scoring_is_known(type)) return "";
	return get_string_from_list(statistics_globals.netgame_names_string_list_index, type);
}

const char *get_game_rules_string(void)
{
	const int16_t type = scoring();
	return scoring_is_known(type) ? get_string_from_list(statistics_globals.netgame_rules_string_list_index, type) : "";
}

const char *get_game_ending_string(int16_t index)
{
	return get_string_from_list(statistics_globals.netgame_endings_string_list_index, index);
}

int16_t gather_monster_statistics(monster_statistics statistics[MAXIMUM_MONSTER_STATISTICS], bool friendly)
{
	// Sums the unit types by monster type, for the local team or for everybody else.
	// statistics[type] belongs to monster type `type`, and its place is filled even when nothing
	// is counted.
	const statistics_globals_data &g = statistics_globals;
	const definition_globals *monsters = get_monster_definitions();
	int16_t count = monsters && monsters->count > 0 ? monsters->count : int16_t(0);
	if (count > MAXIMUM_MONSTER_STATISTICS) count = MAXIMUM_MONSTER_STATISTICS;
	const int16_t unit_types = std::min<int16_t>(get_unit_definition_count(), MAXIMUM_UNIT_DEFINITIONS_PER_MAP);
	for (int16_t type = 0; type < count; ++type)
	{
		monster_statistics &entry = statistics[type];
		entry = {};
		entry.type = type;
		const monster_definition *definition = get_monster_definition(type);
		if (!definition) continue;
		if (definition->monster_class == _monster_class_invisible_observer) entry.flags |= _monster_statistics_invisible_observer_flag;
		// An entry for such a monster keeps just its type and flags, with all counts at zero.
		if (definition->flags & _monster_cannot_be_autotargeted_flag) continue;
		for (int16_t unit_type = 0; unit_type < unit_types; ++unit_type)
		{
			const unit_definition *unit = get_unit_definition(unit_type);
			if (!unit || unit->monster_type != type || !valid_player_index(unit->player_index)) continue;
			const player_data *player = get_player_data(unit->player_index);
			// Without a local team nothing is friendly, because a NONE team is ruled out before
			// the comparison.
			const bool on_local_team = player && player->team_index != NONE && player->team_index == local_player_team_index;
			const unit_statistics &units = g.units[unit_type];
			// Types that never had a unit on the map are left out, and with them the friendly flag
			// of the entry.
			if (on_local_team != friendly || units.initial_count <= 0) continue;
			if (friendly) entry.flags |= _monster_statistics_friendly_flag;
			entry.initial_count = int16_t(entry.initial_count + units.initial_count);
			entry.kills = wrap_add(entry.kills, units.kills);
			entry.casualties = wrap_add(entry.casualties, wrap_sub(units.initial_count, units.current_count));
			entry.damage_inflicted = wrap_add(entry.damage_inflicted, units.damage);
			entry.initial_vitality = wrap_add(entry.initial_vitality, units.initial_vitality);
			entry.current_vitality = wrap_add(entry.current_vitality, units.current_vitality);
		}
	}
	return count;
}

// ---------------------------------------------------------------- orders

namespace {

// Negative when `a` comes first.
int earlier_first(int32_t a, int32_t b)
{
	// Compares instead of subtracting, since a difference of two 32-bit values may overflow and
	// turn the order round. higher_first does the same the other way.
	return a == b ? 0 : (a < b ? -1 : 1);
}

int higher_first(int32_t a, int32_t b)
{
	return a == b ? 0 : (a > b ? -1 : 1);
}

} // namespace

int compare_team_scores(const void *a, const void *b)
{
	// Order for qsort: a named winner, then teams with players, then the higher score, then a
	// tie-break by scoring type. A result of 0 matters beyond the sort, because sort_rankings
	// gives such teams the same place.
	const team_ranking_data *first = static_cast<const team_ranking_data *>(a);
	const team_ranking_data *second = static_cast<const team_ranking_data *>(b);
	const int16_t winner = game ? game->winning_team_index : int16_t(NONE);
	// Applies only if exactly one of the two is the winner.
	if (winner != NONE && (first->team_index == winner) != (second->team_index == winner)) return first->team_index == winner ? -1 : 1;
	const team_data *team0 = team_of(first->team_index);
	const team_data *team1 = team_of(second->team_index);
	const bool empty0 = !team0 || team0->original_number_of_players == 0;
	const bool empty1 = !team1 || team1->original_number_of_players == 0;
	if (empty0 != empty1) return empty0 ? 1 : -1;
	// Both are empty and count as equal. Past this line neither team pointer is null, which the
	// tie-breaks need.
	if (empty0) return 0;
	if (int order = higher_first(first->score, second->score)) return order;
	switch (scoring())
	{
	case _game_scoring_steal_the_bacon:
	// Here the latest capture wins, in the collecting types below the earliest does: the first is
	// about who holds at the end, the second about who was quicker.
	case _game_scoring_last_man_on_the_hill: return higher_first(team0->game_time_at_last_capture, team1->game_time_at_last_capture);
	case _game_scoring_scavenger_hunt:
	case _game_scoring_flag_rally: return earlier_first(team0->game_time_at_last_capture, team1->game_time_at_last_capture);
	case _game_scoring_territories:
	case _game_scoring_captures:
		// Three steps for equal flag counts: who once held more, then who held that many most
		// recently, then who reached it first.
		if (int order = higher_first(team0->maximum_number_of_flags_owned, team1->maximum_number_of_flags_owned)) return order;
		if (int order = higher_first(team0->last_game_time_at_maximum_flags_owned, team1->last_game_time_at_maximum_flags_owned))
			return order;
		return earlier_first(team0->game_time_at_maximum_flags_owned, team1->game_time_at_maximum_flags_owned);
	case _game_scoring_attrition:
	case _game_scoring_hunting:
		return earlier_first(team0->game_time_at_maximum_flags_owned, team1->game_time_at_maximum_flags_owned);
	case _game_scoring_cattle_drive:
	case _game_scoring_assassination: return earlier_first(team0->game_time_at_last_score, team1->game_time_at_last_score);
	default: return 0;
	}
}

int compare_player_scores(const void *a, const void *b)
{
	const player_ranking_data *first = static_cast<const player_ranking_data *>(a);
	const player_ranking_data *second = static_cast<const player_ranking_data *>(b);
	const player_data *player0 = player_of(first->player_index);
	const player_data *player1 = player_of(second->player_index);
	// Players without a team come last, whatever their kills.
	const bool teamless0 = !player0 || player0->team_index == NONE;
	const bool teamless1 = !player1 || player1->team_index == NONE;
	if (teamless0 != teamless1) return teamless0 ? 1 : -1;
	if (!teamless0)
	{
		const team_data *team0 = team_of(player0->team_index);
		const team_data *team1 = team_of(player1->team_index);
		const bool captain0 = team0 && team0->captain_player_index == first->player_index;
		const bool captain1 = team1 && team1->captain_player_index == second->player_index;
		// Captains stand before other players of any team, so kills and damage only decide between
		// two captains or between two others.
		if (captain0 != captain1) return captain0 ? -1 : 1;
	}
	if (int order = higher_first(first->total_kill_count, second->total_kill_count)) return order;
	return higher_first(first->total_damage, second->total_damage);
}

int compare_permanent_player_scores(const void *a, const void *b)
{
	// Only the score counts; equal scores are left as a tie.
	return higher_first(static_cast<const permanent_player_ranking_data *>(a)->score,
		static_cast<const permanent_player_ranking_data *>(b)->score);
}

int sort_monster_statistics_by_kills(const void *a, const void *b)
{
	// The key is the damage inflicted, largest first; the kill count is not looked at.
	return higher_first(static_cast<const monster_statistics *>(a)->damage_inflicted,
		static_cast<const monster_statistics *>(b)->damage_inflicted);
}

int sort_monster_statistics_by_casualties(const void *a, const void *b)
{
	return higher_first(static_cast<const monster_statistics *>(a)->casualties, static_cast<const monster_statistics *>(b)->casualties);
}

// ---------------------------------------------------------------- the rankings overlay

void format_rankings_time(int32_t ticks, char output[RANKINGS_OVERLAY_TEXT_SIZE])
{
	// Negative times are shown as 0:00. A time of 3725 seconds becomes 1:02:05 and one of 65
	// seconds 1:05; days, if there are any, go in front and are taken out of the rest.
	if (ticks < 0) ticks = 0;
	output[0] = 0;
	size_t used = 0;
	const int32_t days = ticks / TICKS_PER_DAY;
	if (days > 0) used = size_t(snprintf(output, RANKINGS_OVERLAY_TEXT_SIZE, "%d day%s ", int(days), days == 1 ? "" : "s"));
	const int32_t seconds = (ticks % TICKS_PER_DAY) / TICKS_PER_SECOND;
	const int32_t hours = seconds / 3600, minutes = (seconds / 60) % 60, rest = seconds % 60;
	if (hours > 0) snprintf(output + used, RANKINGS_OVERLAY_TEXT_SIZE - used, "%d:%02d:%02d", int(hours), int(minutes), int(rest));
	else snprintf(output + used, RANKINGS_OVERLAY_TEXT_SIZE - used, "%d:%02d", int(minutes), int(rest));
}

namespace {

int32_t percentage(int32_t part, int32_t whole)
{
	// The product is formed in 64 bits because a large cost times 100 would not fit in 32. The
	// result is cut, not rounded: 2 of 3 gives 66. An empty whole gives 0.
	return whole == 0 ? 0 : int32_t(int64_t(part) * 100 / int64_t(whole));
}

void format_overlay_column(const team_ranking_data &ranking, const team_data *team, int32_t all_scores, char *column)
{
	const int32_t score = ranking.score;
	column[0] = 0;
	switch (scoring())
	{
	case _game_scoring_attrition:
		// These games show the team's share of all scores, others the score itself.
		if (option(_game_option_uses_qdx_flag) || (option(_game_option_uses_anticlump_flag) && game_play_version <= 1710))
			snprintf(column, RANKINGS_OVERLAY_TEXT_SIZE, "%d%%", int(std::abs(percentage(score, all_scores))));
		else
			snprintf(column, RANKINGS_OVERLAY_TEXT_SIZE, "%d",
				int(game_play_version >= DAMAGE_WEIGHTED_BEFORE_DIVISION_VERSION ? int32_t((int64_t(score) + 128) >> 8) : score / 100));
		break;
	case _game_scoring_steal_the_bacon:
	case _game_scoring_last_man_on_the_hill:
	case _game_scoring_capture_the_flag:
	case _game_scoring_balls_on_parade:
		// These types rank by flags held, but the column only says whether there are any.
		if (score != 0) snprintf(column, RANKINGS_OVERLAY_TEXT_SIZE, "%s", RANKINGS_CHECK_MARK);
		break;
	case _game_scoring_scavenger_hunt:
	case _game_scoring_flag_rally:
	{
		int used = 0;
		for (int number = 0; number < 9; ++number)
		{
			// Bit 0 stands for flag 1: a team with bits 0 and 2 set shows 13. The column must have
			// room for nine digits and the terminator.
			if (team && (team->numbered_flags_captured_flags & (1u << number))) column[used++] = char('1' + number);
		}
		column[used] = 0;
		break;
	}
	case _game_scoring_king_of_the_hill:
	case _game_scoring_king_of_the_hill_qdx:
	{
		const int32_t seconds = (score < 0 ? 0 : score) / TICKS_PER_SECOND;
		// Minutes run on past an hour: 3700 seconds show as 61:40.
		snprintf(column, RANKINGS_OVERLAY_TEXT_SIZE, "%02d:%02d", int(seconds / 60), int(seconds % 60));
		break;
	}
	case _game_scoring_custom: break;
	default:
		if (score != 0) snprintf(column, RANKINGS_OVERLAY_TEXT_SIZE, "%d", int(score));
		break;
	}
}

bool flashing_on(int32_t machine_tick)
{
	// On for the first 32 ticks of each 64 and off for the next 32. It depends only on the tick
	// passed in, so texts drawn with the same tick flash together.
	return (machine_tick % RANKINGS_FLASH_PERIOD) < RANKINGS_FLASH_PERIOD / 2;
}

} // namespace

void build_rankings_overlay(const rankings_overlay_input *input, rankings_overlay *overlay)
{
	*overlay = rankings_overlay{};
	const statistics_globals_data &g = statistics_globals;
	// Any of these asks for the rankings explicitly, which shows the full list at any time and
	// overrides the game option that hides it.
	const bool keys = input->statistics_switch_on || input->key_7_down ||
		(input->caps_lock_down && input->caps_lock_action == OVERLAY_CAPS_LOCK_ACTION);
	// Returns with the overlay just cleared, so `drawn` is false and there are no boxes.
	if (!game || !input->game_running || !player_rankings_exist()) return;
	if (option(_game_option_no_ingame_rankings_flag) && !keys) return;
	overlay->drawn = true;

	const int16_t state = game->time_state;
	const bool timed = game->original_time_limit > 0;
	bool summary = state == _game_time_pregame || state == _game_time_random_endgame_countdown ||
		state == _game_time_suspended_ending || state == _game_time_ending;
	if (state == _game_time_countdown && timed)
	{
		const int32_t remaining = game->time_remaining;
		// The summary appears in the last 899 ticks, in the first 150, and for a while around each
		// multiple of 1800 left: with 3700 remaining, 3700 % 1800 is 100 and it is shown, with
		// 3500 it is 1700 and it is not.
		summary = summary || remaining <= 899 || remaining % 1800 <= 149 || wrap_sub(game->original_time_limit, remaining) < 150;
	}
	overlay->show_teams = game_over() || game->game_time <= 149 || keys;
	// The team list never appears without the summary above it.
	overlay->show_summary = summary || overlay->show_teams;
	if (!overlay->show_summary) return;

	// The summary box.
	if (option(_game_option_cooperative_flag) && game_over())
		snprintf(overlay->summary_left, sizeof(overlay->summary_left), "%s",
			game->winning_team_index != NONE && game->winning_team_index == local_player_team_index ? "VICTORY" : "DEFEAT");
	else if (state == _game_time_pregame)
		snprintf(overlay->summary_left, sizeof(overlay->summary_left), "%s", flashing_on(input->machine_tick) ? get_game_ending_string(4) : "");
	else
		snprintf(overlay->summary_left, sizeof(overlay->summary_left), "%s", get_game_scoring_string());
	// The two states that delay the end flash their text in place of the clock.
	if (state == _game_time_random_endgame_countdown || state == _game_time_suspended_ending)
		snprintf(overlay->summary_right, sizeof(overlay->summary_right), "%s",
			flashing_on(input->machine_tick) ? get_game_ending_string(state == _game_time_random_endgame_countdown ? 1 : 2) : "");
	else if (state == _game_time_ending)
		snprintf(overlay->summary_right, sizeof(overlay->summary_right), "%s", get_game_ending_string(3));
	else
		format_rankings_time(timed && state != _game_time_no_countdown ? game->time_remaining : game->game_time, overlay->summary_right);
	if (!overlay->show_teams) return;

	// A box per ranked team with a connected human captain, then its players.
	int32_t all_scores = 0;
	// The whole for the percentage column. It includes teams that get no box below, so the shown
	// shares need not add up to 100.
	for (int16_t index = 0; index < g.team_ranking_count; ++index) all_scores = wrap_add(all_scores, g.team_rankings[index].score);
	const bool deathmatch = option(_game_option_deathmatch_flag);
	for (int16_t index = 0; index < g.team_ranking_count; ++index)
	{
		const team_ranking_data &ranking = g.team_rankings[index];
		const team_data *team = team_of(ranking.team_index);
		const player_data *captain = team ? player_of(team->captain_player_index) : nullptr;
		if (!team || team->number_of_players == 0 || !captain || captain->type != _player_type_human ||
			(captain->flags & _player_has_been_dropped_flag))
			continue;
		if (overlay->box_count >= MAXIMUM_RANKINGS_OVERLAY_BOXES) break;
		rankings_overlay_box &box = overlay->boxes[overlay->box_count++];
		box.team_index = ranking.team_index;
		box.player_index = team->captain_player_index;
		// A team with no units left is drawn transparent, except in a deathmatch, where that does
		// not put it out.
		box.transparent = ranking.extant_unit_count == 0 && !deathmatch;
		// A team that began with one player goes by that player's name, a larger one by the team
		// name its captain chose.
		snprintf(box.name, sizeof(box.name), "%s",
			team->original_number_of_players == 1 ? captain->appearance.name : captain->appearance.team_name);
		// The cost of everything the team has lost and still has. With 30 lost and 70 left the
		// share is 70%.
		const int32_t team_points = wrap_add(ranking.casualty_cost, ranking.extant_cost);
		snprintf(box.share, sizeof(box.share), "%d%%", int(percentage(ranking.extant_cost, team_points)));
		format_overlay_column(ranking, team, all_scores, box.column);
		for (int16_t other = 0; other < MAXIMUM_TEAMS_PER_MAP; ++other)
		{
			// One bit for each allied team: allies 1 and 3 give 2 + 8 = 10.
			if (other != ranking.team_index && team_of(other) && teams_are_allied(ranking.team_index, other))
				box.allied_team_flags = uint16_t(box.allied_team_flags | (1u << other));
		}
		// For a one-player team the box above already says everything.
		if (team->original_number_of_players <= 1) continue;
		for (int16_t player_index = 0; player_index < get_number_of_players(); ++player_index)
		{
			const player_data *player = get_player_data(player_index);
			const player_ranking_data *player_ranking = get_player_ranking(player_index);
			if (!player || !player_ranking || player->team_index != ranking.team_index || (player->flags & _player_has_been_dropped_flag))
				continue;
			// Leaves only the loop over the players; the outer loop then stops at its own test of
			// the same limit.
			if (overlay->box_count >= MAXIMUM_RANKINGS_OVERLAY_BOXES) break;
			rankings_overlay_box &player_box = overlay->boxes[overlay->box_count++];
			player_box.player_box = true;
			player_box.team_index = ranking.team_index;
			player_box.player_index = player_index;
			snprintf(player_box.name, sizeof(player_box.name), "%s", player->appearance.name);
			// Measured against the team's total and not the player's own, so the player shares can
			// be read as parts of the team's figure.
			snprintf(player_box.share, sizeof(player_box.share), "%d%%", int(percentage(player_ranking->extant_cost, team_points)));
		}
	}
}

// ---------------------------------------------------------------- digest


inline constexpr digest_member player_statistics_digest_members[] = {VAEL_DIGEST_VALUE(player_statistics, damage_against),
	VAEL_DIGEST_VALUE(player_statistics, kills_against), VAEL_DIGEST_VALUE(player_statistics, score)};
// The descriptions are built from the inside out: this one is used by the sample's, and the
// sample's by that of the globals, so each must stand before its user.
VAEL_DIGEST_DESCRIPTION(player_statistics, player_statistics);
inline constexpr digest_member statistics_sample_digest_members[] = {
	VAEL_DIGEST_RECORD(statistics_sample, players, player_statistics_digest_description),
	VAEL_DIGEST_RECORD(statistics_sample, unattributed, player_statistics_digest_description),
	VAEL_DIGEST_VALUE(statistics_sample, lead_changes)};
VAEL_DIGEST_DESCRIPTION(statistics_sample, statistics_sample);
inline constexpr digest_member unit_statistics_digest_members[] = {VAEL_DIGEST_VALUE(unit_statistics, initial_count),
	VAEL_DIGEST_VALUE(unit_statistics, initial_vitality), VAEL_DIGEST_VALUE(unit_statistics, current_count),
	VAEL_DIGEST_VALUE(unit_statistics, current_vitality), VAEL_DIGEST_VALUE(unit_statistics, current_count_for_elimination_logic),
	VAEL_DIGEST_VALUE(unit_statistics, kills), VAEL_DIGEST_VALUE(unit_statistics, damage)};
VAEL_DIGEST_DESCRIPTION(unit_statistics, unit_statistics);
inline constexpr digest_member player_ranking_digest_members[] = {VAEL_DIGEST_VALUE(player_ranking_data, player_index),
	VAEL_DIGEST_UNUSED(player_ranking_data, pad), VAEL_DIGEST_VALUE(player_ranking_data, casualty_count),
	VAEL_DIGEST_VALUE(player_ranking_data, casualty_cost), VAEL_DIGEST_VALUE(player_ranking_data, extant_unit_count),
	VAEL_DIGEST_VALUE(player_ranking_data, extant_cost), VAEL_DIGEST_VALUE(player_ranking_data, total_kill_count),
	VAEL_DIGEST_VALUE(player_ranking_data, total_damage), VAEL_DIGEST_VALUE(player_ranking_data, score)};
VAEL_DIGEST_DESCRIPTION(player_ranking, player_ranking_data);
inline constexpr digest_member team_ranking_digest_members[] = {VAEL_DIGEST_VALUE(team_ranking_data, team_index),
	VAEL_DIGEST_VALUE(team_ranking_data, place), VAEL_DIGEST_VALUE(team_ranking_data, casualty_count),
	VAEL_DIGEST_VALUE(team_ranking_data, casualty_cost), VAEL_DIGEST_VALUE(team_ranking_data, extant_unit_count),
	VAEL_DIGEST_VALUE(team_ranking_data, extant_cost), VAEL_DIGEST_VALUE(team_ranking_data, total_kill_count),
	VAEL_DIGEST_VALUE(team_ranking_data, total_damage), VAEL_DIGEST_VALUE(team_ranking_data, score)};
VAEL_DIGEST_DESCRIPTION(team_ranking, team_ranking_data);
inline constexpr digest_member permanent_player_ranking_digest_members[] = {
	VAEL_DIGEST_VALUE(permanent_player_ranking_data, player_index),
	VAEL_DIGEST_VALUE(permanent_player_ranking_data, unique_identifier), VAEL_DIGEST_VALUE(permanent_player_ranking_data, score),
	VAEL_DIGEST_VALUE(permanent_player_ranking_data, casualty_count),
	VAEL_DIGEST_VALUE(permanent_player_ranking_data, total_kill_count),
	VAEL_DIGEST_VALUE(permanent_player_ranking_data, total_damage), VAEL_DIGEST_VALUE(permanent_player_ranking_data, standings)};
VAEL_DIGEST_DESCRIPTION(permanent_player_ranking, permanent_player_ranking_data);
// Lists the members in the order of the structure, padding included, so a new member of
// statistics_globals_data needs its line here. Samples and ranking tables are entered with their
// count members, which matters because slots past the count can hold stale data.
inline constexpr digest_member statistics_globals_digest_members[] = {VAEL_DIGEST_VALUE(statistics_globals_data, initialized),
	VAEL_DIGEST_VALUE(statistics_globals_data, permanent_rankings_recorded), VAEL_DIGEST_UNUSED(statistics_globals_data, unused2),
	VAEL_DIGEST_VALUE(statistics_globals_data, ticks_per_sample), VAEL_DIGEST_VALUE(statistics_globals_data, ticks_this_sample),
	VAEL_DIGEST_VALUE(statistics_globals_data, number_of_samples),
	VAEL_DIGEST_VALUE(statistics_globals_data, ticks_until_reranking),
	VAEL_DIGEST_VALUE(statistics_globals_data, ranking_sequence),
	VAEL_DIGEST_LOCAL(statistics_globals_data, netgame_names_string_list_index),
	VAEL_DIGEST_LOCAL(statistics_globals_data, netgame_endings_string_list_index),
	VAEL_DIGEST_LOCAL(statistics_globals_data, netgame_rules_string_list_index),
	VAEL_DIGEST_VALUE(statistics_globals_data, netgame_targets_found_flag), VAEL_DIGEST_UNUSED(statistics_globals_data, unused0),
	VAEL_DIGEST_COUNTED_RECORD(statistics_globals_data, samples, statistics_sample_digest_description, number_of_samples),
	VAEL_DIGEST_RECORD(statistics_globals_data, sum, statistics_sample_digest_description),
	VAEL_DIGEST_RECORD(statistics_globals_data, units, unit_statistics_digest_description),
	VAEL_DIGEST_VALUE(statistics_globals_data, player_ranking_count),
	VAEL_DIGEST_VALUE(statistics_globals_data, team_ranking_count),
	VAEL_DIGEST_COUNTED_RECORD(statistics_globals_data, player_rankings, player_ranking_digest_description, player_ranking_count),
	VAEL_DIGEST_COUNTED_RECORD(statistics_globals_data, team_rankings, team_ranking_digest_description, team_ranking_count),
	VAEL_DIGEST_VALUE(statistics_globals_data, permanent_player_ranking_count),
	VAEL_DIGEST_UNUSED(statistics_globals_data, unused1),
	VAEL_DIGEST_COUNTED_RECORD(statistics_globals_data, permanent_player_rankings, permanent_player_ranking_digest_description, permanent_player_ranking_count)};
VAEL_DIGEST_DESCRIPTION(statistics_globals, statistics_globals_data);

void statistics_add_to_digest(world_digest *digest)
{
	// Adds the whole state of this module as one record, using the description above.
	world_digest_add_record(digest, &statistics_globals_digest_description, &statistics_globals);
}
