// Units taking damage: the system shock, the push and the death a hit
// gives; on the fight field one hit of each kind of damage on a swordsman
// (hold, heal, stone, cuts, a push, paralysis, confusion, charm, the killing
// kinds), a blocked blow, the co-operative game's mercy and a push that a
// weaker one does not renew; the reactions, experience and retaliation.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "damage.h"
#include "fight_test_support.h"
#include "game.h"
#include "monster_damage.h"
#include "monster_targeting.h"
#include "new_game.h"
#include "players.h"

namespace {

// Expects damage * 65536 / maximum, kept within 0 to 65535: 160 of 640 gives 16384, while 640 of
// 640 would be 65536 and stops at 65535 to fit 16 bits. A maximum of zero must not divide: any
// damage then counts as a full shock, and no damage as none.
TEST(monster_damage_rules, system_shock_is_the_damage_as_a_fraction_of_the_maximum)
{
	const struct
	{
		int32_t damage, maximum;
		uint16_t shock;
	} cases[] = {{0, 640, 0}, {160, 640, 16384}, {640, 640, 65535}, {641, 640, 65535}, {100, 0, 65535}, {0, 0, 0}, {320, 640, 32768},
		{-10, 256, 0}, {-300, 256, 0}}; // a heal is no shock
	for (const auto &c : cases) EXPECT_EQ(monster_system_shock(c.damage, c.maximum), c.shock) << c.damage << " of " << c.maximum;
}

// The kind decides how velocity counts: a kinetic blow at velocity 1 pushes as hard as an
// explosion at 64, since both have E = 1. The magical row works out as 32768 / 65535 x 0.75 x 100
// / 256 x 65536, about 9600.1, and the fraction is dropped.
TEST(monster_damage_rules, the_push_grows_with_damage_and_velocity_by_kind)
{
	// p = damage_to_propulsion x 0.75 / 65535 x damage x E / 256 x 65536, E
	// the velocity / 64 (at most 1), or for cuts and blows the velocity
	// itself (at most 6).
	const struct
	{
		uint16_t damage_to_propulsion;
		int32_t damage, velocity;
		int16_t type;
		int32_t push;
	} cases[] = {
		{65535, 256, 64, _damage_explosion, 49152},
		{65535, 256, 128, _damage_explosion, 49152}, // E stops at 1
		{65535, 256, 32, _damage_explosion, 24576},
		{65535, 256, 1, _damage_kinetic, 49152},
		{65535, 256, 10, _damage_steel_slashing, 294912}, // E stops at 6
		{32768, 100, 64, _damage_magical, 9600},
		{0, 256, 64, _damage_explosion, 0},
		{65535, 1, 1, _damage_explosion, 3}, // 3.0 exactly: truncated, not rounded down further
	};
	for (const auto &c : cases)
	{
		EXPECT_EQ(monster_propulsion_push(c.damage_to_propulsion, c.damage, c.velocity, c.type), c.push)
			<< c.damage << " " << c.velocity << " " << c.type;
	}
}

// The destination mirrors the origin through the unit, 2 * x - origin, then is clamped to 0
// through size - 1. From 100 through 30000 it would be 59900, so it becomes 32767; from 30000
// through 5000 it would be -20000, so it becomes 0. The last row reaches 6442450942 before the
// clamp, which needs more than 32 bits.
TEST(monster_damage_rules, a_push_sends_the_unit_as_far_beyond_it_as_its_origin_is_before_it)
{
	const struct
	{
		world_distance origin, x, size, destination;
	} cases[] = {
		{10100, 10000, 32768, 9900}, // pushed from beyond: back toward 0, not to 100
		{9900, 10000, 32768, 10100},
		{10000, 10000, 32768, 10000},
		{100, 30000, 32768, 32767}, // clamped into the mesh
		{30000, 5000, 32768, 0},
		{INT32_MIN, INT32_MAX, 32768, 32767}, // no overflow on the way
	};
	for (const auto &c : cases)
		EXPECT_EQ(monster_propulsion_destination(c.origin, c.x, c.size), c.destination) << c.origin << " to " << c.x;
}

// The rows fix which rule wins. An immobile unit dies softly even from a blast or when stoned, gas
// is soft at any shock tried here, and blasts, magic and lightning are hard even at a shock of
// 100. A cut is decided by the threshold.
TEST(monster_damage_rules, the_death_follows_the_killing_damage)
{
	monster_definition definition = *get_default_monster_definition();
	// The threshold lies between the two cuts in the table: a shock of 30000 stays below it and is
	// soft, 50000 passes it and is hard.
	definition.hard_death_system_shock = 40000;
	monster_definition burning = definition;
	// Only this copy has a burning group. Fire kills it with the fire death at a shock of just
	// 100, while the plain definition dies hard from fire at 50000.
	burning.burning_death_projectile_group_type = 3;
	const struct
	{
		const monster_definition *definition;
		int16_t type;
		uint16_t shock;
		bool stoned, immobile;
		int16_t death;
	} cases[] = {
		{&definition, _damage_steel_slashing, 30000, false, false, _monster_death_soft},
		{&definition, _damage_steel_slashing, 50000, false, false, _monster_death_hard},
		{&definition, _damage_explosion, 100, false, false, _monster_death_hard}, // a small blast still kills hard
		{&definition, _damage_explosion, 100, false, true, _monster_death_soft},
		{&definition, _damage_magical, 100, false, false, _monster_death_hard},
		{&definition, _damage_explosive_electricity, 100, false, false, _monster_death_hard},
		{&definition, _damage_fire, 50000, false, false, _monster_death_hard},
		{&burning, _damage_fire, 100, false, false, _monster_death_fire},
		{&definition, _damage_gas, 65535, false, false, _monster_death_soft},
		{&definition, _damage_kinetic, 100, true, false, _monster_death_hard}, // stone shatters
		{&definition, _damage_kinetic, 100, true, true, _monster_death_soft},
	};
	for (const auto &c : cases)
	{
		EXPECT_EQ(monster_death_type(c.definition, c.type, c.shock, c.stoned, c.immobile), c.death) << c.type << " " << c.shock;
	}
}

// ---------------------------------------------------------------- hits on the fight field

damage_definition damage_of(int16_t type, int16_t amount, uint16_t flags = 0, int16_t damage_to_velocity = 0)
{
	// Fields not set here stay zero, so a case differs from the others only by its arguments.
	damage_definition definition = {};
	definition.type = type;
	definition.flags = flags;
	definition.damage_lower_bound = amount;
	definition.damage_to_velocity = damage_to_velocity;
	return definition;
}

// One hit of `definition` on a team-1 swordsman from a team-0 archer two
// cells west of it; `prepare` runs before the hit, `check` right after it.
struct hit_scene
{
	int16_t archer = NONE, swordsman = NONE;
	// Kept from before the hit, because a unit killed by it can no longer be asked for its
	// identifier.
	int16_t archer_identifier = 0, swordsman_identifier = 0;
	int16_t vitality_before = 0;
	bool died = false;
	// Passed to the hit by address, so after it the flags show what the hit reported back, such as
	// that the obstacle handled the detonation.
	damage_data data = {};
};

// Both units are placed and the hit is given within a single call of the watch, at game time 1, so
// `check` sees timers and actions before any further tick has changed them. The callbacks hold
// references to the local scene, which is sound because play_fight runs them before this function
// returns. Expectations made in the callbacks count for the calling test.
void play_hit(const damage_definition &definition, const std::function<void(hit_scene &)> &prepare,
	const std::function<void(hit_scene &)> &check, int32_t ticks = 2, const std::function<void(hit_scene &, int32_t)> &later = nullptr)
{
	hit_scene scene;
	fight_game game;
	game.ticks = ticks;
	game.watch = [&](int32_t game_time) {
		if (game_time != 1)
		{
			if (later) later(scene, game_time);
			return;
		}
		scene.archer = fight_place_unit("arch", 0, 10.5, 4.5);
		scene.swordsman = fight_place_unit("swrd", 1, 12.5, 4.5, 32768);
		// A failed ASSERT leaves only this lambda, not the test: the fight plays on, but `prepare`
		// and `check` are skipped.
		ASSERT_NE(scene.archer, NONE);
		ASSERT_NE(scene.swordsman, NONE);
		// Neither unit may pick a target by itself, so a change of target or action comes from the
		// hit. A test about retaliation has to clear this flag again in `prepare`.
		for (int16_t unit : {scene.archer, scene.swordsman})
			get_monster_data(unit)->extra_flags |= _monster_does_not_autotarget_extra_flag;
		const monster_data *archer = get_monster_data(scene.archer);
		scene.archer_identifier = archer->identifier;
		scene.swordsman_identifier = get_monster_data(scene.swordsman)->identifier;
		// These three fields name the archer as the source of the hit; the aggressor, the new
		// owner after a charm and the killer's experience are all checked against it.
		scene.data.owner_unit_index = archer->unit_type;
		scene.data.owner_monster_index = scene.archer;
		scene.data.owner_monster_identifier = archer->identifier;
		scene.data.detonation_projectile_group_type = NONE;
		scene.data.epicenter = fight_object(scene.swordsman)->location.position;
		// Moves the epicentre slightly west of the swordsman: at its exact position there would be
		// no direction to push it in, and the push test expects east.
		scene.data.epicenter.x -= 16;
		scene.data.scale = 256;
		// Every case draws the same numbers: none is absorbed by chance.
		get_monster_definition(get_monster_data(scene.swordsman)->type)->absorbed_fraction = 0;
		if (prepare) prepare(scene);
		// Read after `prepare`, which may itself change the vitality; otherwise that change would
		// be counted as damage.
		scene.vitality_before = fight_vitality(scene.swordsman);
		// Takes the index of the object, not of the monster. The swordsman may be gone once this
		// returns, so a check should look it up again rather than keep an older pointer.
		scene.died = accelerate_object(get_monster_data(scene.swordsman)->object_index, &definition, &scene.data);
		if (check) check(scene);
	};
	play_fight(game);
}

monster_data *unit(int16_t index)
{
	return try_get_monster_data(index);
}

// Each row plays a fight of its own, with newly placed units, so no effect of one kind of damage
// carries over to the next. A row without `prepare` hits the swordsman as play_hit placed it.
TEST(monster_damage, each_kind_of_damage_does_its_own_thing)
{
	const struct kind_case
	{
		const char *name;
		damage_definition definition;
		std::function<void(hit_scene &)> prepare;
		std::function<void(hit_scene &)> check;
	} cases[] = {
		{"a hold of 1.0 holds for 30 ticks", damage_of(_damage_hold, 256), nullptr,
			[](hit_scene &scene) {
				EXPECT_EQ(unit(scene.swordsman)->action, _monster_action_being_held);
				// An amount of 256 stands for 1.0, which is 30 ticks. The full 30 is still there
				// because the check runs in the same tick as the hit.
				EXPECT_EQ(unit(scene.swordsman)->attack_timer, 30);
				EXPECT_EQ(fight_vitality(scene.swordsman), scene.vitality_before);
				EXPECT_TRUE(scene.data.flags & _detonation_projectile_group_handled_by_obstacle_flag);
				EXPECT_EQ(scene.data.detonation_projectile_group_type, NONE);
			}},
		{"healing heals", damage_of(_damage_healing, 64), nullptr,
			[](hit_scene &scene) { EXPECT_EQ(unit(scene.swordsman)->action, _monster_action_being_healed); }},
		{"harmful healing from an enemy does nothing", damage_of(_damage_healing, -64), nullptr,
			[](hit_scene &scene) {
				EXPECT_EQ(unit(scene.swordsman)->action, _monster_action_idle);
				EXPECT_EQ(fight_vitality(scene.swordsman), scene.vitality_before);
			}},
		{"stoning turns to stone", damage_of(_damage_stoning, 64), nullptr,
			[](hit_scene &scene) {
				EXPECT_EQ(unit(scene.swordsman)->action, _monster_action_stoned);
				EXPECT_EQ(unit(scene.swordsman)->action_permutation, _monster_permutation_turning_to_stone);
			}},
		{"a cut wounds and makes the melee impact", damage_of(_damage_steel_slashing, 160, _damage_is_long_range_flag), nullptr,
			[](hit_scene &scene) {
				EXPECT_FALSE(scene.died);
				EXPECT_LT(fight_vitality(scene.swordsman), scene.vitality_before);
				EXPECT_TRUE(scene.data.flags & _detonation_projectile_group_handled_by_obstacle_flag);
				// The victim remembers who hurt it, by the owner index given in the damage data.
				EXPECT_EQ(unit(scene.swordsman)->aggressor_monster_index, scene.archer);
			}},
		{"claws wound alike", damage_of(_damage_claws_slashing, 160, _damage_is_long_range_flag), nullptr,
			[](hit_scene &scene) { EXPECT_LT(fight_vitality(scene.swordsman), scene.vitality_before); }},
		{"a blow pushes a unit that can be propelled", damage_of(_damage_kinetic, 256, 0, 1024),
			[](hit_scene &scene) {
				// The definition belongs to the type, so this changes every swordsman, not just
				// this one. The push needs both the flag and a propulsion above zero, as a factor
				// of zero gives a push of zero.
				monster_definition *definition = get_monster_definition(unit(scene.swordsman)->type);
				definition->flags |= _monster_can_be_propelled_flag;
				definition->damage_to_propulsion = 6000;
			},
			[](hit_scene &scene) {
				const monster_data *swordsman = unit(scene.swordsman);
				ASSERT_NE(swordsman, nullptr);
				EXPECT_EQ(swordsman->action, _monster_action_being_propelled);
				EXPECT_GT(swordsman->propulsion_speed, 0);
				EXPECT_GT(swordsman->propelled_timer, 0);
				// The yaw is measured from the epicentre just west of the unit, with 0 being east
				// and a small error allowed.
				EXPECT_LT(angular_difference(swordsman->propelled_yaw, 0), 2048) << "pushed east, away from the epicentre";
				// Away from the archer two cells west: two cells further east.
				const world_point3d &at = fight_object(scene.swordsman)->location.position;
				const world_point3d &archer = fight_object(scene.archer)->location.position;
				// The same mirror rule as monster_propulsion_destination, with the archer as
				// origin: from 10.5 through 12.5 cells to 14.5. Both stand in the same row, so y
				// does not change.
				EXPECT_EQ(swordsman->path_destination.x, 2 * at.x - archer.x);
				EXPECT_EQ(swordsman->path_destination.y, at.y);
			}},
		{"paralysing damage paralyses", damage_of(_damage_kinetic, 32, _damage_can_cause_paralysis_flag), nullptr,
			[](hit_scene &scene) {
				EXPECT_EQ(unit(scene.swordsman)->action, _monster_action_paralyzed);
				EXPECT_EQ(unit(scene.swordsman)->action_permutation, _monster_permutation_being_paralyzed);
			}},
		{"confusing magic confuses", damage_of(_damage_magical, 128, _damage_can_cause_confusion_flag),
			[](hit_scene &scene) { fight_set_target(scene.swordsman, scene.archer); },
			[](hit_scene &scene) {
				const monster_data *swordsman = unit(scene.swordsman);
				EXPECT_TRUE(swordsman->extra_flags & _monster_is_confused_extra_flag);
				// Telling only because `prepare` gave the swordsman the archer as its target:
				// confusion must drop both the index and the valid flag.
				EXPECT_EQ(swordsman->target_monster_index, NONE);
				EXPECT_FALSE(swordsman->flags & _monster_has_valid_target_flag);
				// 128 is half of 256 and so gives half of 30 ticks, 15.
				EXPECT_EQ(swordsman->confusion_timer, 128 * 30 / 256);
			}},
		{"a charm changes the owner", damage_of(_damage_charm, 64), nullptr,
			[](hit_scene &scene) {
				const monster_data *swordsman = unit(scene.swordsman);
				ASSERT_NE(swordsman, nullptr);
				// The swordsman was placed for team 1 and now belongs to the archer's player and
				// team, both 0.
				EXPECT_EQ(swordsman->owner_player_index, 0);
				EXPECT_EQ(swordsman->owner_team_index, 0);
			}},
		{"a killing blast kills", damage_of(_damage_explosion, 4000), nullptr,
			[](hit_scene &scene) {
				EXPECT_TRUE(scene.died);
				// Looked up by index and identifier together, so another unit that took over the
				// same index would not be mistaken for the dead one.
				EXPECT_EQ(get_monster_data_by_identifier(scene.swordsman, scene.swordsman_identifier), nullptr);
				EXPECT_EQ(unit(scene.archer)->experience, 10) << "the killer gains the swordsman's 10";
			}},
		{"fire kills too", damage_of(_damage_fire, 4000), nullptr, [](hit_scene &scene) { EXPECT_TRUE(scene.died); }},
		{"and gas", damage_of(_damage_gas, 4000), nullptr, [](hit_scene &scene) { EXPECT_TRUE(scene.died); }},
		{"and lightning", damage_of(_damage_explosive_electricity, 4000), nullptr, [](hit_scene &scene) { EXPECT_TRUE(scene.died); }},
	};
	for (const kind_case &c : cases)
	{
		SCOPED_TRACE(c.name);
		play_hit(c.definition, c.prepare, c.check);
	}
}

TEST(monster_damage, a_blocked_blow_of_the_target_does_no_harm)
{
	for (bool blockable : {true, false})
	{
		// Starts at -1 so that a hit that was never played cannot pass for a fully blocked one,
		// which takes 0.
		int16_t taken = -1;
		bool handled = false;
		play_hit(
			damage_of(_damage_steel_slashing, 160, blockable ? 0 : _damage_cannot_be_blocked_flag),
			[](hit_scene &scene) {
				monster_data *swordsman = unit(scene.swordsman);
				// The block is set up against the attacker: the swordsman both targets the archer
				// and is in the blocking action when the blow lands.
				fight_set_target(scene.swordsman, scene.archer);
				swordsman->action = _monster_action_blocking;
			},
			[&](hit_scene &scene) {
				taken = int16_t(scene.vitality_before - fight_vitality(scene.swordsman));
				handled = (scene.data.flags & _detonation_projectile_group_handled_by_obstacle_flag) != 0;
			});
		// Expected in both rounds: the obstacle handles the impact whether or not the blow was
		// blocked.
		EXPECT_TRUE(handled);
		if (blockable)
		{
			EXPECT_EQ(taken, 0) << "fully blocked";
		}
		else
		{
			EXPECT_GT(taken, 0);
			EXPECT_LE(taken, 80) << "half of 160 at most";
		}
	}
}

TEST(monster_damage, a_human_players_unit_takes_half_at_the_easiest_cooperative_level)
{
	int16_t easiest = 0, normal = 0;
	for (int16_t difficulty : {int16_t(_difficulty_kindergarten), int16_t(_difficulty_normal)})
	{
		uint32_t saved_options = 0;
		int16_t saved_difficulty = 0;
		play_hit(
			damage_of(_damage_explosion, 200),
			[&](hit_scene &) {
				// `game` here is the global game; the fight_game of the same name exists only
				// inside play_hit. The options are changed just before the hit and put back right
				// after it, so the rest of the fight runs under the old ones.
				saved_options = game->option_flags;
				saved_difficulty = game->difficulty_level;
				game->option_flags |= _game_option_cooperative_flag;
				game->difficulty_level = difficulty;
			},
			[&](hit_scene &scene) {
				(difficulty == _difficulty_kindergarten ? easiest : normal) = int16_t(scene.vitality_before - fight_vitality(scene.swordsman));
				game->option_flags = saved_options;
				game->difficulty_level = saved_difficulty;
			});
	}
	EXPECT_EQ(normal, 200);
	EXPECT_EQ(easiest, 100);
}

TEST(monster_damage, a_weaker_second_push_does_not_renew_the_first)
{
	int16_t speed_after_first = 0, speed_after_second = 0, timer_after_first = 0, timer_after_second = 0;
	play_hit(
		damage_of(_damage_explosion, 256, 0, 1024),
		[](hit_scene &scene) {
			monster_definition *definition = get_monster_definition(unit(scene.swordsman)->type);
			definition->flags |= _monster_can_be_propelled_flag;
			definition->damage_to_propulsion = 65535;
			// With the highest threshold for a hard death, no threshold for flinching and a
			// vitality of 30000, the swordsman survives both hits. The first, 256 of 30000, is a
			// shock of only about 559.
			definition->hard_death_system_shock = 65535;
			definition->flinch_system_shock = 0;
			get_object_data(unit(scene.swordsman)->object_index)->vitality = 30000;
			get_object_data(unit(scene.swordsman)->object_index)->maximum_vitality = 30000;
		},
		[&](hit_scene &scene) {
			monster_data *swordsman = unit(scene.swordsman);
			// Without a first push there would be nothing to renew, and the comparisons below
			// would mean nothing.
			ASSERT_EQ(swordsman->action, _monster_action_being_propelled);
			// Copied now, as the pointer leads to the live unit, which the second hit may change.
			speed_after_first = swordsman->propulsion_speed;
			timer_after_first = swordsman->propelled_timer;
			// A push of 192: its bound 7208960 / 192 wraps to a negative
			// 16-bit value, below any speed.
			damage_data second = scene.data;
			// The copy carries the flags the first hit wrote into the scene's data; the second
			// must start without them.
			second.flags = 0;
			// Full propulsion and 16 damage give 3072 at E = 1, so the push of 192 comes from E =
			// 1/16, a velocity of 4. The bound is then 37546, which as a signed 16-bit value is
			// -27990.
			const damage_definition weak = damage_of(_damage_explosion, 16, 0, 1024);
			accelerate_object(swordsman->object_index, &weak, &second);
			speed_after_second = swordsman->propulsion_speed;
			timer_after_second = swordsman->propelled_timer;
		});
	// Rules out that the two speeds below are equal only because both are zero.
	EXPECT_GT(speed_after_first, 0);
	EXPECT_EQ(speed_after_second, speed_after_first);
	EXPECT_EQ(timer_after_second, timer_after_first);
}

TEST(monster_damage, a_unit_turns_on_its_attacker_and_friendly_fire_only_complains)
{
	// No unit has the index -2. Should the check never run, the lost vitality stays 0 and the test
	// fails on that.
	int16_t enemy_target = -2, ally_target = -2, ally_vitality_lost = 0;
	play_hit(damage_of(_damage_steel_slashing, 64, _damage_is_long_range_flag),
		[](hit_scene &scene) { get_monster_data(scene.swordsman)->extra_flags &= ~_monster_does_not_autotarget_extra_flag; },
		[&](hit_scene &scene) {
			// Read before the friend is placed and strikes, so it shows the answer to the enemy's
			// hit alone.
			enemy_target = unit(scene.swordsman)->target_monster_index;
			// An archer of the swordsman's own team hits it too.
			const int16_t friend_index = fight_place_unit("arch", 1, 14.5, 4.5, 32768);
			const monster_data *friend_unit = unit(friend_index);
			damage_data data = scene.data;
			// All three owner fields change together, since index and identifier must name the
			// same unit. The rest of the data, epicentre included, stays that of the first hit.
			data.owner_unit_index = friend_unit->unit_type;
			data.owner_monster_index = friend_index;
			data.owner_monster_identifier = friend_unit->identifier;
			data.flags = 0;
			const damage_definition cut = damage_of(_damage_steel_slashing, 64, _damage_is_long_range_flag);
			const int16_t before = fight_vitality(scene.swordsman);
			accelerate_object(unit(scene.swordsman)->object_index, &cut, &data);
			ally_vitality_lost = int16_t(before - fight_vitality(scene.swordsman));
			ally_target = unit(scene.swordsman)->target_monster_index;
		});
	EXPECT_NE(enemy_target, NONE) << "it turns on the archer that shot it";
	EXPECT_GT(ally_vitality_lost, 0) << "friendly fire hurts";
	// Compared with the earlier target rather than with the friend's index, so losing the target
	// altogether would fail as well.
	EXPECT_EQ(ally_target, enemy_target) << "but it does not turn on its friend";
}

} // namespace
