// Carried items on the fight field: what a unit may pick up (its arrows
// unless full, never a second item in one hand), charges drawn once and kept
// by the item, a timed artifact that makes its holder another kind for its
// expiry, the bonus effect modifiers of an item in hand, the items a
// projectile group gives, and the relevant experience with its caps and the
// captains within their range.
#include <gtest/gtest.h>

#include <functional>

#include "damage.h"
#include "definitions.h"
#include "fight_test_support.h"
#include "game.h"
#include "monster_items.h"
#include "monster_update.h"
#include "new_game.h"
#include "projectiles.h"

namespace {

// A projectile of `projectile_tag` lying at a cell, as a dormant object; its
// object index.
int16_t lay_item(const char *projectile_tag, double cell_x, double cell_y)
{
	new_projectile_data data = {};
	data.type = try_definition_tag_to_index(get_projectile_definitions(), string_to_tag(projectile_tag), true);
	data.location = fight_location(cell_x, cell_y);
	data.damage_scale = 256;
	data.owner_monster_index = data.owner_projectile_index = data.owner_object_index = data.target_monster_index = NONE;
	const int16_t projectile_index = new_projectile(&data);
	const projectile_data *projectile = get_projectile_data(projectile_index);
	if (!projectile) return NONE;
	const int16_t object_index = projectile->object_index;
	sleep_projectile(projectile_index);
	return object_index;
}

uint16_t could_pick_up(int16_t monster_index, int16_t object_index)
{
	const object_data *object = get_object_data(object_index);
	return object ? monster_could_pick_up_object(monster_index, object_index, object->identifier) : uint16_t(0);
}

void on_the_field(const std::function<void()> &scene)
{
	fight_game game;
	game.ticks = 2;
	game.watch = [&](int32_t game_time) {
		if (game_time == 1) scene();
	};
	play_fight(game);
}

constexpr uint16_t object_and_ammunition = _monster_could_pick_up_object_flag | _monster_could_pick_up_ammunition_flag;

TEST(monster_items, a_unit_picks_up_its_own_arrows_until_it_is_full)
{
	on_the_field([] {
		const int16_t archer = fight_place_unit("lobr", 0, 10.5, 4.5);
		monster_data *monster = get_monster_data(archer);
		const int16_t arrow = lay_item("arrw", 11, 4.5);
		monster->ammunition_count = 20;
		EXPECT_EQ(could_pick_up(archer, arrow), object_and_ammunition);
		monster->ammunition_count = 24;
		EXPECT_EQ(could_pick_up(archer, arrow), 0) << "at its maximum of 24";
		monster->ammunition_count = 20;
		get_object_data(arrow)->color_table_permutation = 1;
		EXPECT_EQ(could_pick_up(archer, arrow), 0) << "never a permutation-1 object";
		get_object_data(arrow)->color_table_permutation = 0;
		EXPECT_EQ(could_pick_up(archer, arrow), object_and_ammunition);

		// A swordsman has no use for them... but would take one as an item.
		const int16_t swordsman = fight_place_unit("swrd", 0, 11.5, 4.5);
		EXPECT_EQ(could_pick_up(swordsman, arrow), _monster_could_pick_up_object_flag);

		EXPECT_EQ(give_object_to_monster(archer, arrow), object_and_ammunition);
		EXPECT_EQ(monster->ammunition_count, 21);
		EXPECT_EQ(get_object_data(arrow), nullptr) << "the arrow is gone into the quiver";
	});
}

TEST(monster_items, one_item_to_a_hand_but_arrows_still_go_to_the_quiver)
{
	on_the_field([] {
		const int16_t archer = fight_place_unit("lobr", 0, 10.5, 4.5);
		const int16_t wand = lay_item("chri", 11, 4.5);
		const int16_t crown = lay_item("tmri", 11, 4.5);
		const int16_t arrow = lay_item("arrw", 11, 4.5);
		get_monster_data(archer)->ammunition_count = 10;
		EXPECT_EQ(give_object_to_monster(archer, wand), _monster_could_pick_up_object_flag);
		const monster_data *monster = get_monster_data(archer);
		EXPECT_EQ(monster->carrying_object_index, wand);
		EXPECT_NE(monster->artifact_index, NONE);
		EXPECT_TRUE(get_object_data(wand)->flags & _object_is_invisible_flag);
		EXPECT_EQ(could_pick_up(archer, crown), 0) << "its hand is full";
		EXPECT_EQ(give_object_to_monster(archer, crown), 0);
		EXPECT_EQ(could_pick_up(archer, arrow), object_and_ammunition);
	});
}

TEST(monster_items, charges_are_drawn_once_and_go_with_the_item)
{
	on_the_field([] {
		const int16_t first = fight_place_unit("swrd", 0, 10.5, 4.5);
		const int16_t second = fight_place_unit("swrd", 0, 12.5, 4.5);
		const int16_t wand = lay_item("chri", 11, 4.5);
		EXPECT_EQ(get_object_data(wand)->state, NONE) << "not drawn while it lies";
		ASSERT_TRUE(give_object_to_monster(first, wand));
		const int16_t charges = get_monster_artifact_charges(first);
		EXPECT_GE(charges, 3);
		EXPECT_LE(charges, 6);
		EXPECT_EQ(get_monster_artifact_charges_max(first), 7) << "lower bound plus delta";

		// Dropped where it stands and taken by another: the same charges.
		monster_data *monster = get_monster_data(first);
		monster->carrying_object_index = NONE;
		switch_monster_artifact(first);
		EXPECT_EQ(monster->artifact_index, NONE);
		EXPECT_EQ(get_monster_artifact_charges(first), 0);
		get_object_data(wand)->flags &= ~_object_is_invisible_flag;
		ASSERT_TRUE(give_object_to_monster(second, wand));
		EXPECT_EQ(get_monster_artifact_charges(second), charges);
	});
}

TEST(monster_items, a_timed_artifact_makes_its_holder_another_kind_for_its_expiry)
{
	on_the_field([] {
		const int16_t archer = fight_place_unit("lobr", 0, 10.5, 4.5);
		const int16_t crown = lay_item("tmri", 11, 4.5);
		const monster_data *monster = get_monster_data(archer);
		const int16_t own_type = monster->type;
		ASSERT_TRUE(give_object_to_monster(archer, crown));
		const int16_t fixed_pitch_type = try_definition_tag_to_index(get_monster_definitions(), make_tag("fixp"), true);
		EXPECT_EQ(monster->type, fixed_pitch_type);
		EXPECT_EQ(monster->orig_type, own_type);
		EXPECT_EQ(monster->artifact_timer, 10u * 30u) << "10 seconds of ticks";
		EXPECT_EQ(get_object_data(crown)->expiry, 10);
		EXPECT_NE(monster->carried_artifact_flags, 0);

		// Without it the unit is itself again.
		get_monster_data(archer)->carrying_object_index = NONE;
		switch_monster_artifact(archer);
		EXPECT_EQ(monster->type, own_type);
		EXPECT_EQ(monster->carried_artifact_flags, 0);
	});
}

// The tick that expires the artifact makes the unit its own kind before it
// turns: the turn is its own kind's, not the one it was a moment before.
TEST(monster_items, a_unit_turns_as_its_own_kind_on_the_tick_its_artifact_expires)
{
	fight_game game;
	game.ticks = 2;
	int16_t archer = NONE;
	int16_t own_type = NONE;
	game.watch = [&](int32_t game_time) {
		if (game_time == 1)
		{
			archer = fight_place_unit("lobr", 0, 10.5, 4.5);
			ASSERT_NE(archer, NONE);
			own_type = get_monster_data(archer)->type;
			ASSERT_TRUE(give_object_to_monster(archer, lay_item("tmri", 11, 4.5)));
			monster_data *monster = get_monster_data(archer);
			ASSERT_NE(monster->type, own_type);
			// Its own kind turns 100 a tick, every tick; the artifact's 1000.
			monster_definition *own = get_monster_definition(own_type);
			own->turning_speed = 100;
			own->flags |= _monster_translates_continuously_flag;
			monster_definition *lent = get_monster_definition(monster->type);
			lent->turning_speed = 1000;
			lent->flags |= _monster_translates_continuously_flag;
			set_monster_action(archer, _monster_action_turning, 0);
			monster->flags &= ~(_monster_needs_new_path_flag | _monster_needs_to_stop_flag);
			monster->target_monster_index = NONE;
			monster->desired_yaw = 10000;
			monster->artifact_timer = 1;
			get_object_data(monster->object_index)->location.yaw = 0;
		}
		else if (game_time == 2 && archer != NONE)
		{
			const monster_data *monster = get_monster_data(archer);
			EXPECT_EQ(monster->type, own_type) << "the artifact expired";
			EXPECT_EQ(get_object_data(monster->object_index)->location.yaw, 100);
		}
	};
	play_fight(game);
	EXPECT_NE(own_type, NONE);
}

TEST(monster_items, an_item_in_hand_lends_its_effect_modifiers)
{
	on_the_field([] {
		// A wand-bearer gets its wand from its definition's projectile group.
		const int16_t holder = fight_place_unit("wndr", 1, 10.5, 4.5);
		const int16_t bare = fight_place_unit("swrd", 1, 12.5, 4.5);
		get_monster_definition(get_monster_data(holder)->type)->absorbed_fraction = 0;
		get_monster_definition(get_monster_data(bare)->type)->absorbed_fraction = 0;
		ASSERT_NE(get_monster_data(holder)->carrying_object_index, NONE) << "the group gave a wand";
		EXPECT_GE(get_monster_artifact_charges(holder), 3);
		int16_t modifiers[EFFECT_MODIFIER_COUNT];
		get_monster_effect_modifiers(holder, modifiers);
		EXPECT_EQ(modifiers[_effect_modifier_close_range_physical_damage], 128);
		get_monster_effect_modifiers(bare, modifiers);
		EXPECT_EQ(modifiers[_effect_modifier_close_range_physical_damage], 256);

		damage_definition cut = {};
		cut.type = _damage_steel_slashing;
		cut.damage_lower_bound = 160;
		for (int16_t target : {holder, bare})
		{
			damage_data data = {};
			data.owner_unit_index = data.owner_monster_index = data.owner_monster_identifier = NONE;
			data.detonation_projectile_group_type = NONE;
			data.epicenter = fight_object(target)->location.position;
			data.scale = 256;
			const int16_t before = fight_vitality(target);
			accelerate_object(get_monster_data(target)->object_index, &cut, &data);
			EXPECT_EQ(before - fight_vitality(target), target == holder ? 80 : 160);
		}
	});
}

TEST(monster_items, relevant_experience_is_capped_and_boosted_by_captains)
{
	const struct
	{
		int16_t experience;
		int8_t skittish_cap; // terrain-cost byte 9 of a skittish definition, 0 not skittish
		double captain_x;    // cells (the unit stands at 10.5), 0 none
		int16_t captain_player;
		int16_t relevant;
	} cases[] = {
		{3, 0, 0, 0, 3},
		{7, 0, 0, 0, 5},
		{7, 2, 0, 0, 2},
		{1, 0, 13.5, 0, 3},  // an allied captain 3 cells away adds its 2
		{1, 0, 15.5, 0, 1},  // 5 cells: beyond its radius of 4
		{1, 0, 13.5, 1, 0},  // an enemy captain takes 1
	};
	for (const auto &c : cases)
	{
		int16_t relevant = -99;
		on_the_field([&] {
			const int16_t archer = fight_place_unit("lobr", 0, 10.5, 4.5);
			monster_data *monster = get_monster_data(archer);
			monster_definition *definition = get_monster_definition(monster->type);
			monster->experience = uint8_t(c.experience);
			if (c.skittish_cap)
			{
				definition->flags |= _monster_is_skittish_flag;
				definition->terrain_costs[9] = c.skittish_cap;
			}
			if (c.captain_x != 0)
			{
				const uint32_t saved = game->option_flags;
				game->option_flags |= _game_option_has_captains_flag;
				definition->flags |= _monster_boosted_by_captain_flag;
				const int16_t captain = fight_place_unit("swrd", c.captain_player, c.captain_x, 4.5);
				monster_definition *captain_definition = get_monster_definition(get_monster_data(captain)->type);
				captain_definition->flags |= _monster_is_captain_flag;
				captain_definition->experience_kill_bonus = 2;
				captain_definition->enemy_experience_kill_bonus = -1;
				captain_definition->experience_bonus_radius = 4;
				relevant = get_relevant_experience(archer);
				game->option_flags = saved;
				return;
			}
			relevant = get_relevant_experience(archer);
		});
		EXPECT_EQ(relevant, c.relevant) << c.experience << " " << int(c.skittish_cap) << " " << c.captain_x << " " << c.captain_player;
	}
}

} // namespace
