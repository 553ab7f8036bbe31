// Whole fights in the runner, the units' update driving them: a sword duel
// and a bow duel to the death, each ordered by the orders file, with the
// loser falling at a fixed tick for the fixed seed and a second run giving
// the same digests; an archer that walks to a timed crown, picks it up, is a
// fixed-pitch archer while it lasts and itself again when it expires.
#include <gtest/gtest.h>

#include <string>

#include "command_text.h"
#include "definitions.h"
#include "fight_test_support.h"
#include "game.h"
#include "projectiles.h"

namespace {

// Each test fills in a fight_game with a tick limit and a watch callback, then hands it to
// play_fight, which runs the game and returns its digests as text. The callback gets the game time
// while monsters can still be looked up, and stores what it sees in locals captured by reference.
// The checks on those locals come after play_fight returns. Fights that must be repeatable are
// played twice and their digests and outcomes compared.
struct duel_result
{
	int32_t first_death = 0; // the tick the loser was gone
	int16_t survivor = NONE;
	int16_t winner_vitality = 0;
	std::string digests;
};

duel_result play_duel(const char *map, int32_t ticks)
{
	const std::filesystem::path orders = fight_game_folder() / (std::string(map) + " orders.txt");
	write_file(orders, "2 target 0 units=0 targets=1\n2 target 1 units=1 targets=0\n");
	duel_result result;
	fight_game game;
	game.map = map;
	game.ticks = ticks;
	game.digest_every = 30;
	game.orders_path = orders.string();
	game.watch = [&](int32_t game_time) {
		// Zero means nobody has fallen yet, so the first recorded death is kept and the vitality
		// stays the one seen on that tick.
		if (result.first_death) return;
		const bool first = try_get_monster_data(0) != nullptr, second = try_get_monster_data(1) != nullptr;
		if (first && second) return;
		result.first_death = game_time;
		// If both are gone on the same tick the survivor is NONE, and the vitality stays 0 instead
		// of being looked up for NONE.
		result.survivor = first ? 0 : second ? 1 : NONE;
		result.winner_vitality = result.survivor != NONE ? fight_vitality(result.survivor) : int16_t(0);
	};
	result.digests = play_fight(game);
	return result;
}

TEST(monster_fights, duels_end_at_the_same_tick_every_run)
{
	const struct
	{
		const char *map;
		int32_t ticks;
		int32_t death_tick;
		int16_t survivor;
	} cases[] = {
		{"sword duel", 900, 326, 0},
		{"bow duel", 1800, 348, 1},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.map);
		const duel_result first = play_duel(c.map, c.ticks);
		// Stops here when nobody fell, since the survivor and vitality would still hold their
		// defaults.
		ASSERT_NE(first.first_death, 0) << "one of them fell";
		EXPECT_NE(first.survivor, NONE);
		EXPECT_GT(first.winner_vitality, 0);
		EXPECT_EQ(first.first_death, c.death_tick);
		EXPECT_EQ(first.survivor, c.survivor);
		// The table pins the outcome for the fixed seed; this run checks repeatability, which can
		// still hold after a rule change has moved the pinned ticks.
		const duel_result second = play_duel(c.map, c.ticks);
		EXPECT_EQ(second.first_death, first.first_death);
		EXPECT_EQ(second.survivor, first.survivor);
		EXPECT_EQ(second.digests, first.digests);
	}
}

TEST(monster_fights, an_attack_with_a_wide_velocity_error_shoots_without_overflowing)
{
	// An error from 16384 up (a plugin's 'mons' tag may hold any 16-bit
	// value) is drawn in 64 bits: the sanitizer build aborts on an overflow.
	const std::filesystem::path orders = fight_game_folder() / "wide error orders.txt";
	write_file(orders, "2 target 0 units=0 targets=1\n");
	int32_t projectiles_seen = 0;
	fight_game game;
	game.map = "bow duel";
	game.ticks = 240;
	game.orders_path = orders.string();
	game.watch = [&](int32_t game_time) {
		if (game_time == 1)
		{
			monster_definition *archer = get_monster_definition(get_monster_data(0)->type);
			// Set on the definition, so it applies to every unit of that type; 20000 is above
			// 16384 and still fits in 16 bits.
			for (monster_attack_definition &attack : archer->attacks) attack.initial_velocity_error = 20000;
		}
		// The peak is kept, because a count taken at the end could miss arrows that have already
		// gone.
		projectiles_seen = std::max<int32_t>(projectiles_seen, get_projectile_count());
	};
	play_fight(game);
	EXPECT_GT(projectiles_seen, 0) << "the archer shot";
}

TEST(monster_fights, a_picked_up_crown_lasts_its_ten_seconds)
{
	int16_t archer = NONE, own_type = NONE, crown_type = NONE;
	int16_t crown = NONE;
	int32_t taken_at = 0, expired_at = 0;
	fight_game game;
	game.ticks = 700;
	game.watch = [&](int32_t game_time) {
		if (game_time == 1)
		{
			archer = fight_place_unit("lobr", 0, 10.5, 4.5);
			// A failed ASSERT here leaves only the callback; the fight runs on, and the checks
			// after play_fight are still reached.
			ASSERT_NE(archer, NONE);
			own_type = get_monster_data(archer)->type;
			crown_type = try_definition_tag_to_index(get_monster_definitions(), make_tag("fixp"), true);
			new_projectile_data data = {};
			data.type = try_definition_tag_to_index(get_projectile_definitions(), make_tag("tmri"), true);
			data.location = fight_location(13.5, 4.5);
			data.damage_scale = 256;
			// The zeroed struct would otherwise name index 0, a valid index, as owner and target.
			data.owner_monster_index = data.owner_projectile_index = data.owner_object_index = data.target_monster_index = NONE;
			const int16_t projectile = new_projectile(&data);
			ASSERT_NE(projectile, NONE);
			crown = get_projectile_data(projectile)->object_index;
			sleep_projectile(projectile);
			char order[128], error[256];
			snprintf(order, sizeof(order), "pick_up units=%d object=%d,%d", archer, crown, get_object_data(crown)->identifier);
			ASSERT_TRUE(queue_order_from_text(order, error, sizeof(error))) << error;
			return;
		}
		const monster_data *monster = try_get_monster_data(archer);
		if (!monster) return;
		if (!taken_at && monster->carrying_object_index == crown && monster->type == crown_type) taken_at = game_time;
		// An empty hand and its own type also describe the archer before the pickup, so expiry
		// counts only once taken_at is set.
		if (taken_at && !expired_at && monster->type == own_type && monster->carrying_object_index == NONE) expired_at = game_time;
	};
	play_fight(game);
	ASSERT_NE(taken_at, 0) << "it walked to the crown and took it";
	ASSERT_NE(expired_at, 0) << "the crown expired";
	// Ten seconds at 30 ticks are 300, so 298 to 302 passes.
	EXPECT_NEAR(expired_at - taken_at, 10 * 30, 2);
}

TEST(monster_fights, the_demo_skirmish_fought_to_the_end_has_a_winner)
{
	struct ending
	{
		int32_t last_tick = 0;
		int16_t winner = NONE;
		int16_t units_left[2] = {0, 0};
		std::string digests;
	};
	auto play = [] {
		ending seen;
		fight_game game;
		game.map = "demo skirmish";
		game.seed = 20211;
		game.ticks = 6000;
		game.digest_every = 300;
		game.orders_path = std::string(VAEL_SOURCE_DIR) + "/data/demo/orders/skirmish to the end.txt";
		game.watch = [&](int32_t game_time) {
			seen.last_tick = game_time;
			// The local fight_game hides the global game, hence the leading colons.
			seen.winner = ::game->winning_team_index;
			// Recounted from zero on each call, so the last watched tick's numbers are the ones
			// left.
			seen.units_left[0] = seen.units_left[1] = 0;
			for (int16_t index = 0; index < get_monster_count(); ++index)
			{
				const monster_data *monster = try_get_monster_data(index);
				if (monster && monster->owner_team_index >= 0 && monster->owner_team_index < 2) ++seen.units_left[monster->owner_team_index];
			}
		};
		seen.digests = play_fight(game);
		return seen;
	};
	const ending first = play();
	EXPECT_LT(first.last_tick, 6000) << "the game ended";
	// The winner indexes units_left below, so NONE must stop the test here; 1 - winner is then the
	// other of teams 0 and 1.
	ASSERT_NE(first.winner, NONE);
	EXPECT_GT(first.units_left[first.winner], 0);
	EXPECT_EQ(first.units_left[1 - first.winner], 0) << "the other side is gone";
	const ending second = play();
	EXPECT_EQ(second.digests, first.digests);
	EXPECT_EQ(second.winner, first.winner);
}

} // namespace
