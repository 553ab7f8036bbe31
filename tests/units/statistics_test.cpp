// The score of a game on small maps: hits and kills recorded by owner and
// team, samples merged in pairs, the ranking clock, rankings and their ties,
// the ending and elimination rules of the scoring types, the permanent
// rankings carried to the next map, and what the rankings overlay shows.
#include "scoring_test_support.h"

#include <cstring>

#include "errors.h"
#include "world_digest.h"

using namespace scoring_test;

namespace {

// Each test starts a small map, deals hits or kills through the fixture's helpers, and then reads
// the unit, sample and ranking statistics that result. Rankings are computed at the map start and
// afterwards on a clock, so a test either ticks far enough for the next one or calls
// force_player_statistics_update before it reads places, scores or eliminations. Tests that play
// several maps call end_map and then reset_game between them, and set the scoring type after the
// reset and before the next start.
class statistics_test : public scoring_fixture
{
protected:
	// Two swordsmen of team 0 (player 0), two archers of team 1 (player 1).
	void start_two_against_two(void)
	{
		// The marker order matters to the callers: they take swordsmen[0] and archers[0] as the
		// first unit listed for each team.
		start_map({{0, 4, 4}, {0, 5, 4}, {1, 20, 20}, {1, 21, 20}});
		// A failed ASSERT returns from this helper but not from the test that called it, so the
		// caller still runs on.
		ASSERT_EQ(units_of_team(0).size(), 2u);
		ASSERT_EQ(units_of_team(1).size(), 2u);
	}

	// The entry belongs to the unit type, not to the single unit, so both archers lead to the same
	// counts, damage and vitality.
	static const unit_statistics &units_of(int16_t monster_index)
	{
		return get_unit_statistics()[get_monster_data(monster_index)->unit_type];
	}

	// units_of_team is called once, before the first kill, and the loop walks that result while
	// the team shrinks.
	static void kill_team(int16_t team, int16_t by)
	{
		for (int16_t unit : units_of_team(team)) kill(by, unit);
	}

	// Adds the damage up sample by sample, as an independent check on
	// sum_player_statistics_sample_range, which should give the same total however the samples
	// have been merged.
	static int32_t sample_damage(int16_t from, int16_t to)
	{
		int16_t count = 0;
		const statistics_sample *samples = get_player_statistics_sample_range(&count, nullptr, nullptr);
		int32_t total = 0;
		for (int16_t index = 0; index < count; ++index) total += samples[index].players[from].damage_against[to];
		return total;
	}

	// True when the sound is anywhere in the queue, so a test need not know what else was queued
	// before or after it.
	static bool queued(int16_t sound)
	{
		return std::find(queued_sounds.begin(), queued_sounds.end(), sound) != queued_sounds.end();
	}
};

TEST(statistics_amounts, damage_is_weighted_by_cost_and_vitality_in_64_bits)
{
	struct row
	{
		int32_t damage, vitality, cost;
		int16_t version;
		int32_t expected;
	} rows[] = {
		{384, 384, 12, 1800, 3072}, // a whole archer
		{100, 384, 12, 1721, 800}, // the cost before the division
		{100, 384, 12, 1720, 792}, // the division first: 66 x 12
		{-50, 384, 12, 1800, -400}, // healing counts back
		{100, 0, 12, 1800, 0}, // no vitality: no amount
		{1 << 30, 384, 12, 1800, INT32_MAX}, // past 32 bits: saturated
		{1 << 30, 384, 12, 1720, INT32_MAX},
		{-(1 << 30), 384, 12, 1800, INT32_MIN},
	};
	for (const row &r : rows)
		EXPECT_EQ(weighted_damage_amount(r.damage, r.vitality, r.cost, r.version), r.expected)
			<< r.damage << " of " << r.vitality << " costing " << r.cost << " at " << r.version;
}

TEST_F(statistics_test, hits_and_kills_are_counted_for_players_and_unit_kinds)
{
	start_two_against_two();
	const std::vector<int16_t> swordsmen = units_of_team(0), archers = units_of_team(1);
	const int32_t archer_vitality = units_of(archers[0]).initial_vitality;
	// The statistics are filled in by the map start itself, before any hit is recorded.
	EXPECT_EQ(units_of(archers[0]).initial_count, 2);

	hit(swordsmen[0], archers[0], 100);
	// A hit of 100 on an archer of vitality 384 and cost 12 is recorded as 100 x 256 x 12 / 384 =
	// 800. The vitality of the unit kind is kept in the same weighted measure, so it falls by 800
	// and not by 100.
	EXPECT_EQ(sum_player_statistics_sample_range()->players[0].damage_against[1], 800);
	EXPECT_EQ(units_of(swordsmen[0]).damage, 800);
	EXPECT_EQ(units_of(archers[0]).current_vitality, archer_vitality - 800);

	kill(swordsmen[0], archers[0]);
	EXPECT_EQ(sum_player_statistics_sample_range()->players[0].kills_against[1], 1);
	EXPECT_EQ(units_of(swordsmen[0]).kills, 1);
	// Read through the surviving archer: the entry is shared by the kind, so the dead one need not
	// be looked up again.
	EXPECT_EQ(units_of(archers[1]).current_count, 1);
	EXPECT_EQ(units_of(archers[1]).current_count_for_elimination_logic, 1);
	EXPECT_EQ(units_of(archers[1]).initial_count, 2) << "an owned unit's death leaves the initial count";
	EXPECT_EQ(sample_damage(0, 1), sum_player_statistics_sample_range()->players[0].damage_against[1]);
	EXPECT_TRUE(queued_sounds.empty()) << "not the local player's unit";

	// Kill and damage counts above change at once, but the player and team rankings are derived
	// from them and are stale until they are recomputed.
	force_player_statistics_update();
	const player_ranking_data *winner = get_player_ranking(0);
	const player_ranking_data *loser = get_player_ranking(1);
	ASSERT_TRUE(winner && loser);
	EXPECT_EQ(winner->total_kill_count, 1);
	EXPECT_EQ(loser->casualty_count, 1);
	EXPECT_EQ(loser->casualty_cost, 12);
	EXPECT_EQ(loser->extant_unit_count, 1);
	EXPECT_EQ(loser->extant_cost, 12);
	EXPECT_EQ(get_team_rankings()[0].team_index, 0) << "attrition: the team that did more damage leads";

	// One of the local player's units falls: the announcer says so.
	kill(archers[1], swordsmen[1]);
	EXPECT_TRUE(queued(7));
}

TEST_F(statistics_test, a_teammate_kill_is_a_casualty_but_no_kill)
{
	start_two_against_two();
	const std::vector<int16_t> swordsmen = units_of_team(0);
	// Taken before the kill, since the expected loss of total damage is worked out from the
	// vitality the victim still had.
	const int32_t vitality = get_object_data(get_monster_data(swordsmen[1])->object_index)->vitality;
	kill(swordsmen[0], swordsmen[1]);
	EXPECT_EQ(units_of(swordsmen[0]).kills, 0);
	EXPECT_EQ(units_of(swordsmen[0]).damage, 0);
	EXPECT_EQ(units_of(swordsmen[0]).initial_count - units_of(swordsmen[0]).current_count, 1);
	EXPECT_EQ(sum_player_statistics_sample_range()->players[0].kills_against[0], 1) << "the sample still says who killed whom";
	force_player_statistics_update();
	EXPECT_EQ(get_player_ranking(0)->total_kill_count, 0);
	EXPECT_EQ(get_player_ranking(0)->casualty_count, 1);
	// The swordsman is weighted by vitality 640 and cost 10, so a victim at the full 640 would
	// cost its own player 640 x 256 x 10 / 640 = 2560, entered as a negative total.
	EXPECT_EQ(get_player_ranking(0)->total_damage, -weighted_damage_amount(vitality, 640, 10, 1800)) << "damage to its own units is taken off";

	// A unit nobody owns leaves the initial count when it dies.
	const int16_t archer = units_of_team(1)[0];
	const int32_t initial = units_of(archer).initial_count;
	// With NONE as the source the kill is filed under the unattributed record instead of a
	// player's. The initial count drops by one here, whereas the owned archer killed in the test
	// above left it at 2.
	adjust_damage_statistics(NONE, get_monster_data(archer)->unit_type, 10, true, false, false, true, NONE);
	EXPECT_EQ(units_of(archer).initial_count, initial - 1);
	EXPECT_EQ(sum_player_statistics_sample_range()->unattributed.kills_against[1], 1);
}

TEST_F(statistics_test, forty_minutes_fill_samples_of_4800_ticks_and_merging_keeps_the_sum)
{
	game->time_state = _game_time_no_countdown;
	start_two_against_two();
	const int16_t swordsman = units_of_team(0)[0], archer = units_of_team(1)[0];
	for (int32_t minute = 0; minute < 40; ++minute)
	{
		// With equal amounts, losing one stretch and counting another twice would cancel out in
		// the sum; different amounts make such a merge show.
		hit(swordsman, archer, minute + 1); // a different amount in every stretch
		tick(1800);
	}
	int16_t count = 0;
	int32_t ticks_per_sample = 0, ticks_in_last = 0;
	get_player_statistics_sample_range(&count, &ticks_per_sample, &ticks_in_last);
	// Forty stretches of 1800 ticks are 72000 ticks, and 72000 / 4800 = 15 samples, the last of
	// them full.
	EXPECT_EQ(ticks_per_sample, 4800);
	EXPECT_EQ(count, 15);
	EXPECT_LE(ticks_in_last, ticks_per_sample);
	EXPECT_EQ(sample_damage(0, 1), sum_player_statistics_sample_range()->players[0].damage_against[1]);
	EXPECT_GT(sample_damage(0, 1), 0);
}

TEST_F(statistics_test, rankings_are_recomputed_every_16_ticks_before_1511_and_every_15_after)
{
	// Each version is tried at the tick that completes the second interval and at the one before
	// it. The map start counts as sequence 1, so at version 1510, 32 ticks give 1 + 2 = 3 and 31
	// give 2; at 1511 the same step falls between 29 and 30.
	for (const auto &[version, ticks, sequence] : {std::tuple{1510, 32, 3}, std::tuple{1510, 31, 2}, std::tuple{1511, 30, 3},
			 std::tuple{1511, 29, 2}})
	{
		// Set before the start so that the whole map, including its first ranking, runs under the
		// version being tried.
		game_play_version = int16_t(version);
		start_two_against_two();
		EXPECT_EQ(get_ranking_sequence(), 1) << "at once on the map start";
		tick(ticks);
		EXPECT_EQ(get_ranking_sequence(), sequence) << "version " << version << ", " << ticks << " ticks";
		end_map();
		reset_game();
	}
	// Counting walks the map's unit definitions, not every possible unit type.
	EXPECT_EQ(log_text().find("definition index"), std::string::npos) << log_text();
}

// The last team standing by scoring type, when every archer falls.
TEST_F(statistics_test, elimination_ends_the_game_and_credits_the_last_team_by_scoring)
{
	for (int16_t scoring : {_game_scoring_attrition, _game_scoring_last_man_on_the_hill, _game_scoring_king_of_the_hill, _game_scoring_custom})
	{
		reset_game();
		game->scoring = scoring;
		start_two_against_two();
		tick(100);
		kill_team(1, units_of_team(0)[0]);
		// Noted after the kills but before the tick, because the ranking that notices the empty
		// team also ends the game.
		const int32_t remaining_before = game->time_remaining;
		// A stretch of 16 ticks is sure to contain a ranking, whether they come every 15 ticks or
		// every 16.
		tick(16);
		SCOPED_TRACE(scoring);
		EXPECT_TRUE(over());
		EXPECT_TRUE(get_team_data(1)->flags & _team_has_been_eliminated_flag);
		EXPECT_TRUE(queued(9)) << "a one-player team is out";
		EXPECT_TRUE(queued(6)) << "game over";
		EXPECT_EQ(game->winning_team_index, 0) << "decided at the end in every case";
		if (scoring == _game_scoring_king_of_the_hill)
		{
			// The remaining time becomes the survivor's possession.
			EXPECT_GT(get_team_data(0)->game_time_of_possession, remaining_before - 16);
			EXPECT_EQ(get_team_ranking(0)->score, get_team_data(0)->game_time_of_possession);
		}
		EXPECT_EQ(get_team_rankings()[0].team_index, 0);
		EXPECT_EQ(get_team_rankings()[0].place, 0);
		end_map();
	}
}

TEST_F(statistics_test, time_running_out_leaves_the_winner_to_the_rankings)
{
	// More damage wins an attrition game; none at all is a shared first place.
	start_two_against_two();
	hit(units_of_team(1)[0], units_of_team(0)[0], 200);
	// The ranking has to take in the hit before the game ends, as the winner is read from the
	// ranked teams.
	tick(16);
	end_game(false);
	EXPECT_TRUE(over());
	EXPECT_EQ(game->winning_team_index, 1);
	end_map();

	reset_game();
	start_two_against_two();
	tick(16);
	end_game(false);
	// Neither team has done damage, so nothing separates them and both get the same place.
	EXPECT_EQ(get_team_rankings()[0].place, get_team_rankings()[1].place);
	EXPECT_EQ(game->winning_team_index, NONE) << "a tie has no winner";
}

// Flags on the map: team 0's swordsmen stand by (4, 4), team 1's archers by (20, 20).
TEST_F(statistics_test, flag_scorings_suspend_end_and_eliminate)
{
	use_flags_plugin();
	const std::vector<unit_marker> units = {{0, 4, 4}, {0, 5, 4}, {1, 20, 20}, {1, 21, 20}};
	const std::vector<unit_palette> palette = {{make_tag("swrd"), 0}, {make_tag("arch"), 1}};
	const std::vector<test_player> players = {{0, 0, 100}, {1, 1, 101}};

	// Last man on the hill: the ending waits while the hill is neutral, and
	// while its holder has had it for less than 180 ticks.
	game->scoring = _game_scoring_last_man_on_the_hill;
	// The flag at (12, 12) lies away from both groups, so neither team holds it. The next map puts
	// it at (4, 5), beside team 0's swordsmen, who hold it from the first ranking.
	start_map(units, palette, players, {{make_tag("flag"), 12, 12}});
	EXPECT_EQ(get_number_of_unnumbered_flags(), 1);
	EXPECT_TRUE(game->flags & _game_is_suspended_flag) << "nobody holds the hill";
	end_map();
	reset_game();
	game->scoring = _game_scoring_last_man_on_the_hill;
	start_map(units, palette, players, {{make_tag("flag"), 4, 5}});
	EXPECT_EQ(get_team_data(0)->number_of_flags_owned, 1);
	EXPECT_EQ(get_team_ranking(0)->score, 1);
	EXPECT_TRUE(game->flags & _game_is_suspended_flag) << "held, but not yet for long";
	// At 30 ticks a second this is 6 seconds, exactly the holding time from which the hill no
	// longer delays the ending.
	tick(180);
	EXPECT_FALSE(game->flags & _game_is_suspended_flag);
	end_map();

	// Capture the flag: a team holding no flag is out, and its units with it.
	reset_game();
	game->scoring = _game_scoring_capture_the_flag;
	// The ranking made at the map start already puts team 1 out and removes its units, so no tick
	// comes before these checks. The end of the game is looked for after the next ranking, 15
	// ticks later.
	start_map(units, palette, players, {{make_tag("fctf"), 4, 5}});
	EXPECT_FALSE(get_team_data(0)->flags & _team_has_been_eliminated_flag);
	EXPECT_TRUE(get_team_data(1)->flags & _team_has_been_eliminated_flag);
	EXPECT_TRUE(units_of_team(1).empty());
	tick(15);
	EXPECT_TRUE(over()) << "then one team is left";
	end_map();

	// Territories: holding every unnumbered flag ends the game.
	reset_game();
	game->scoring = _game_scoring_territories;
	// Team 1's archers stand by the first flag but not the one at (12, 12), so they hold one of
	// two and play goes on. On the next map both flags lie beside them and the game is over
	// without a tick.
	start_map(units, palette, players, {{make_tag("fter"), 20, 21}, {make_tag("fter"), 12, 12}});
	EXPECT_FALSE(over()) << "one of two";
	EXPECT_EQ(get_team_data(1)->maximum_number_of_flags_owned, 1);
	end_map();
	reset_game();
	game->scoring = _game_scoring_territories;
	start_map(units, palette, players, {{make_tag("fter"), 20, 21}, {make_tag("fter"), 21, 21}});
	EXPECT_TRUE(over());
	EXPECT_EQ(game->winning_team_index, 1);
	end_map();

	// Scavenger hunt: one numbered flag short is about to win, all of them win.
	reset_game();
	game->scoring = _game_scoring_scavenger_hunt;
	// Team 0 captures the flag beside it at the start, one of two, which is one short of all. That
	// is enough for the warning flag and its sound, but not for the end.
	start_map(units, palette, players, {{make_tag("fsc0"), 4, 5}, {make_tag("fsc1"), 12, 12}});
	EXPECT_EQ(get_number_of_numbered_flags(), 2);
	EXPECT_EQ(get_team_data(0)->number_of_numbered_flags_captured, 1);
	EXPECT_TRUE(get_team_data(0)->flags & _team_is_about_to_win_flag);
	EXPECT_TRUE(queued(_game_sound_team_about_to_win));
	EXPECT_FALSE(over());
	EXPECT_EQ(get_team_ranking(0)->score, 1);
	end_map();
	reset_game();
	game->scoring = _game_scoring_scavenger_hunt;
	start_map(units, palette, players, {{make_tag("fsc0"), 4, 5}, {make_tag("fsc1"), 5, 5}});
	EXPECT_TRUE(over());
	end_map();

	// King of the hill: 15 ticks of possession a ranking while the hill is held.
	reset_game();
	game->scoring = _game_scoring_king_of_the_hill;
	start_map(units, palette, players, {{make_tag("fkoh"), 20, 21}});
	tick(30);
	EXPECT_EQ(get_team_data(1)->game_time_of_possession, 45) << "the map start and two rankings";
	EXPECT_EQ(get_team_rankings()[0].team_index, 1);
}

TEST_F(statistics_test, target_scorings_count_netgame_targets_and_hunted_creatures)
{
	// Assassination: a team without its target is out; killing it scores.
	game->scoring = _game_scoring_assassination;
	start_map({{0, 4, 4, _marker_is_netgame_target_flag}, {0, 5, 4}, {1, 20, 20, _marker_is_netgame_target_flag}, {1, 21, 20}});
	const std::vector<int16_t> swordsmen = units_of_team(0), archers = units_of_team(1);
	// Confirms that the first archer listed is the marked one, since the kill below counts only if
	// it hits the target.
	ASSERT_TRUE(get_monster_data(archers[0])->extra_flags & _monster_is_netgame_target_extra_flag);
	kill(swordsmen[1], archers[0]);
	// The point is given at the kill, before any ranking. The elimination of the team that lost
	// its target waits for the forced update.
	EXPECT_EQ(get_team_data(0)->score, 1);
	EXPECT_EQ(get_team_data(0)->game_time_at_last_score, game->game_time);
	force_player_statistics_update();
	EXPECT_TRUE(get_team_data(1)->flags & _team_has_been_eliminated_flag);
	EXPECT_TRUE(get_netgame_targets_found());
	end_map();

	// Killing one's own target takes a point.
	reset_game();
	game->scoring = _game_scoring_assassination;
	// Team 1 is given a target too, as a team without one is out under this scoring.
	start_map({{0, 4, 4, _marker_is_netgame_target_flag}, {0, 5, 4}, {1, 20, 20, _marker_is_netgame_target_flag}});
	kill(units_of_team(0)[1], units_of_team(0)[0]);
	EXPECT_EQ(get_team_data(0)->score, -1);
	end_map();

	// Cattle drive: the game ends once the targets that were found are gone.
	reset_game();
	game->scoring = _game_scoring_cattle_drive;
	// Only team 0 has a target, so a single kill uses up all that were found.
	start_map({{0, 4, 4, _marker_is_netgame_target_flag}, {0, 5, 4}, {1, 20, 20}});
	EXPECT_FALSE(over());
	kill(units_of_team(1)[0], units_of_team(0)[0]);
	force_player_statistics_update();
	EXPECT_TRUE(over());
	end_map();

	// Hunting: a hunting map without any hunted creature ends at once.
	reset_game();
	game->scoring = _game_scoring_hunting;
	// No unit here is marked for the hunt, and the check follows the start directly, with no tick
	// between.
	start_two_against_two();
	EXPECT_TRUE(over());
}

TEST_F(statistics_test, a_cooperative_game_never_eliminates)
{
	game->option_flags |= _game_option_cooperative_flag;
	start_two_against_two();
	kill_team(1, units_of_team(0)[0]);
	// Long enough for two more rankings, so a team with no units left has been looked at
	// repeatedly and still stays in. The same kills end an ordinary game in the elimination test.
	tick(32);
	EXPECT_FALSE(get_team_data(1)->flags & _team_has_been_eliminated_flag);
	EXPECT_FALSE(over());
}

TEST_F(statistics_test, equal_scores_are_broken_by_the_rules_and_otherwise_share_a_place)
{
	start_two_against_two();
	// The two entries differ only in their team index, which leads the comparison to the team data
	// set below. A negative result puts the first argument ahead, a positive one the second, and
	// zero makes them share a place.
	team_ranking_data first = {0, 0, 0, 0, 0, 0, 0, 0, 500};
	team_ranking_data second = {1, 0, 0, 0, 0, 0, 0, 0, 500};
	get_team_data(0)->game_time_at_maximum_flags_owned = 300;
	get_team_data(1)->game_time_at_maximum_flags_owned = 200;
	EXPECT_GT(compare_team_scores(&first, &second), 0) << "attrition: the earlier maximum ranks first";
	get_team_data(0)->game_time_at_maximum_flags_owned = 200;
	EXPECT_EQ(compare_team_scores(&first, &second), 0);
	second.score = 501;
	EXPECT_GT(compare_team_scores(&first, &second), 0);
	// Team 0 still has 500 against 501, so only the winner rule can put it first.
	game->winning_team_index = 0;
	EXPECT_LT(compare_team_scores(&first, &second), 0) << "a winner always ranks first";
	// Cleared again, or the winner would decide the comparisons that follow and hide the capture
	// times.
	game->winning_team_index = NONE;

	game->scoring = _game_scoring_steal_the_bacon;
	second.score = 500;
	get_team_data(0)->game_time_at_last_capture = 90;
	get_team_data(1)->game_time_at_last_capture = 80;
	EXPECT_LT(compare_team_scores(&first, &second), 0) << "the bacon: the later capture ranks first";
	// The capture times stay at 90 and 80; changing the scoring type alone turns the order round.
	game->scoring = _game_scoring_flag_rally;
	EXPECT_GT(compare_team_scores(&first, &second), 0) << "the rally: the earlier capture ranks first";

	// Players: the captain first, then kills, then damage.
	player_ranking_data captain = {0, 0, 0, 0, 0, 0, 0, 0, 0};
	player_ranking_data other = {1, 0, 0, 0, 0, 0, 5, 0, 0};
	EXPECT_GT(compare_player_scores(&captain, &other), 0) << "both captain their teams: more kills first";
	// With five kills each, the kill counts are level and the 10 points of damage decide.
	captain.total_kill_count = 5;
	captain.total_damage = 10;
	EXPECT_LT(compare_player_scores(&captain, &other), 0);
}

TEST_F(statistics_test, a_scoring_type_above_14_fails_the_map_start)
{
	// Set before the start, because it is the start that rejects the type and raises the pending
	// error.
	game->scoring = 15;
	start_two_against_two();
	EXPECT_NE(get_pending_error(), _error_none);
	EXPECT_NE(log_text().find("scoring type #15 is not one of"), std::string::npos) << log_text();
	// Clears the error raised on purpose, so that it does not stay pending for whatever runs next.
	reset_error_state();
}

TEST_F(statistics_test, permanent_rankings_follow_the_players_to_the_next_map)
{
	start_two_against_two();
	kill_team(1, units_of_team(0)[0]);
	tick(16 + 1);
	ASSERT_TRUE(over());
	int16_t count = 0;
	const permanent_player_ranking_data *permanent = get_permanent_player_rankings(&count);
	ASSERT_EQ(count, 2);
	EXPECT_EQ(permanent[0].unique_identifier, 100);
	// The winner of a two-team map gets 65536 and the second team's player half of that. standings
	// counts finishes by place, so each player has a single 1, at index 0 and index 1.
	EXPECT_EQ(permanent[0].score, 65536);
	EXPECT_EQ(permanent[0].standings[0], 1);
	EXPECT_EQ(permanent[0].total_kill_count, 2);
	EXPECT_EQ(permanent[1].score, 32768);
	EXPECT_EQ(permanent[1].standings[1], 1);
	tick(10);
	// The game is already over, so further ticks must not add the same map's result a second time.
	EXPECT_EQ(get_permanent_player_rankings(&count)[0].score, 65536) << "recorded once";
	end_map();

	// A continued game: the same identifiers in the other order keep theirs.
	reset_game();
	start_map({{0, 4, 4}, {1, 20, 20}}, {{make_tag("swrd"), 0}, {make_tag("arch"), 1}}, {{0, 0, 101}, {1, 1, 100}});
	permanent = get_permanent_player_rankings(&count);
	ASSERT_EQ(count, 2);
	// Player 101 came second on the first map and now sits in slot 0, so the 32768 has to move to
	// entry 0 with the identifier. The choice of index keeps the check right if the slots were
	// handed out the other way round.
	EXPECT_EQ(permanent[get_player_data(0)->unique_identifier == 101 ? 0 : 1].score, 32768);
	EXPECT_EQ(permanent[0].player_index, 0);
	EXPECT_EQ(permanent[1].player_index, 1);
	end_map();

	reset_permanent_player_rankings();
	reset_game();
	start_two_against_two();
	EXPECT_EQ(get_permanent_player_rankings(&count)[0].score, 0) << "a new game starts afresh";
}

TEST_F(statistics_test, the_overlay_shows_summary_boxes_and_columns)
{
	game->scoring = _game_scoring_king_of_the_hill;
	game->original_time_limit = 18000;
	// The 16000 ticks left are 533 whole seconds at 30 a second, which the summary shows as 8:53.
	game->time_remaining = 18000 - 2000;
	game->game_time = 2000;
	start_two_against_two();
	get_team_data(1)->game_time_of_possession = 30 * 75; // 1:15
	// Possession was written straight into the team data, so the rankings that the overlay reads
	// must be recomputed first.
	force_player_statistics_update();
	rankings_overlay_input input = {true, false, false, false, 0, 0};
	rankings_overlay overlay;
	build_rankings_overlay(&input, &overlay);
	EXPECT_TRUE(overlay.drawn);
	EXPECT_FALSE(overlay.show_summary) << "16000 ticks left, not near a minute";

	input.key_7_down = true;
	build_rankings_overlay(&input, &overlay);
	ASSERT_TRUE(overlay.show_teams);
	EXPECT_STREQ(overlay.summary_left, "King of the Hill");
	EXPECT_STREQ(overlay.summary_right, "8:53");
	ASSERT_EQ(overlay.box_count, 2);
	EXPECT_STREQ(overlay.boxes[0].name, "Player 1") << "a one-player team shows its captain";
	EXPECT_STREQ(overlay.boxes[0].column, "01:15");
	// Team 0 has no possession at all, so team 1's 75 seconds are the whole of it.
	EXPECT_STREQ(overlay.boxes[0].share, "100%");

	char text[RANKINGS_OVERLAY_TEXT_SIZE];
	// A day is 30 x 86400 = 2592000 ticks. Hours appear only when there are some, and the day
	// count takes a plural from two on.
	for (const auto &[ticks, shown] : {std::pair{0, "0:00"}, std::pair{30 * 3661, "1:01:01"}, std::pair{2592000 + 30, "1 day 0:01"},
			 std::pair{2 * 2592000, "2 days 0:00"}})
	{
		format_rankings_time(ticks, text);
		EXPECT_STREQ(text, shown);
	}

	// Without rankings allowed nothing is drawn unless a key asks.
	game->option_flags |= _game_option_no_ingame_rankings_flag;
	// This restores the input of the first call, which did draw, so the option flag alone accounts
	// for the difference.
	input.key_7_down = false;
	build_rankings_overlay(&input, &overlay);
	EXPECT_FALSE(overlay.drawn);
}

TEST_F(statistics_test, statistics_are_in_the_digest)
{
	start_two_against_two();
	// No tick runs between the two digests, so the hit is the only thing that can make them
	// differ.
	const uint64_t before = compute_world_digest();
	hit(units_of_team(0)[0], units_of_team(1)[0], 10);
	EXPECT_NE(compute_world_digest(), before);
}

} // namespace
