// The units' tick and their actions on the demo figures' sequences (idle:
// 1 frame; walking and attacking: 4 frames of 4 and 5 ticks): the slice,
// timers, standing ground, confusion, the action table, the next action,
// idle variations and their draws, celebrations and taunts counted in
// loops, healing (and harm), holding, paralysis, propulsion and mana.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "monster_movement.h"
#include "monster_orders.h"
#include "path_finding.h"
#include "unit_map_test_support.h"

namespace {

int32_t traced_draws = 0;

uint16_t next_draw_from(uint32_t seed)
{
	return uint16_t((seed * 1664525u + 1013904223u) >> 16);
}

class monster_update_test : public unit_map_test
{
protected:
	void TearDown() override
	{
		set_random_trace(nullptr);
		unit_map_test::TearDown();
	}

	// Sequence slot `slot` of unit 0's definition shows the named demo sequence.
	static void show_in_slot(int16_t slot, const char *name)
	{
		const int16_t sequence = named_sequence(0, name);
		ASSERT_NE(sequence, NONE) << name;
		definition(0)->sequence_indexes[slot] = sequence;
	}

	// Ticks while the unit keeps `action`, counting the runs of its
	// animation (the frame falling back to the start: a loop, or a restart
	// at the loop frame); the runs counted.
	static int32_t loops_while(int16_t index, int8_t action, int32_t limit)
	{
		int32_t loops = 0;
		for (int32_t t = 0; t < limit && unit(index)->action == action; ++t)
		{
			const int8_t frame = body(index)->shape_frame_index;
			tick();
			if (body(index)->shape_frame_index < frame) ++loops;
		}
		return loops;
	}
};

} // namespace

// The slice's units are told by their objects losing the chosen-for-damage
// mark; the visibility swap by the front buffer changing.
TEST_F(monster_update_test, the_slice_runs_every_64th_unit_and_swaps_visibility_at_index_0)
{
	auto slice_at = [](int32_t time) {
		for (int16_t index = 0; index < get_monster_count(); ++index) body(index)->flags |= _object_was_chosen_to_take_damage_flag;
		game->game_time = time;
		const uint32_t *front = visibility_front_buffer;
		tick();
		std::vector<int16_t> slice;
		for (int16_t index = 0; index < get_monster_count(); ++index)
			if (!(body(index)->flags & _object_was_chosen_to_take_damage_flag)) slice.push_back(index);
		return std::make_pair(slice, front != visibility_front_buffer);
	};
	std::vector<test_unit> many;
	for (int32_t index = 0; index < 71; ++index) many.push_back({0, cell_center(4 + (index % 20) * 2, 4 + (index / 20) * 3)});
	start_map(2, many);
	ASSERT_EQ(get_monster_count(), 71);
	struct
	{
		int32_t time;
		std::vector<int16_t> slice;
		bool swapped;
	} cases[] = {{6, {6, 70}, false}, {70, {6, 70}, false}, {134, {6, 70}, false}, {7, {7}, false}, {64, {0, 64}, true}, {63, {63}, false}};
	for (const auto &c : cases)
	{
		const auto [slice, swapped] = slice_at(c.time);
		EXPECT_EQ(slice, c.slice) << c.time;
		EXPECT_EQ(swapped, c.swapped) << c.time;
	}
	end_map();

	start_map(1, {{0, cell_center(4, 4)}, {0, cell_center(6, 4)}, {0, cell_center(8, 4)}, {0, cell_center(10, 4)}, {0, cell_center(12, 4)},
					 {0, cell_center(14, 4)}});
	EXPECT_TRUE(slice_at(6).first.empty()) << "six units: no index 6";
}

TEST_F(monster_update_test, the_attack_timer_rests_at_minus_one)
{
	start_map(1, {{0, cell_center(5, 5)}});
	unit(0)->attack_timer = 0;
	tick();
	EXPECT_EQ(unit(0)->attack_timer, -1);
	tick(3);
	EXPECT_EQ(unit(0)->attack_timer, -1);
}

// Free slots at the start, between units and at the end, and a unit off
// the map, are passed over; every other unit runs its tick once.
TEST_F(monster_update_test, the_tick_passes_over_free_slots_and_units_off_the_map)
{
	std::vector<test_unit> row;
	for (int32_t index = 0; index < 8; ++index) row.push_back({0, cell_center(4 + 2 * index, 4)});
	start_map(1, row);
	for (int16_t index : {0, 3, 4, 7}) delete_monster(index, false);
	ASSERT_EQ(get_monster_count(), 7);
	unit(5)->flags |= _monster_has_left_the_mesh_flag;
	for (int16_t index : {1, 2, 5, 6}) unit(index)->attack_timer = 10;
	for (int32_t round = 1; round <= 2; ++round)
	{
		tick();
		for (int16_t index : {1, 2, 6}) EXPECT_EQ(unit(index)->attack_timer, 10 - round) << index;
		EXPECT_EQ(unit(5)->attack_timer, 10) << "off the map";
	}
}

TEST_F(monster_update_test, a_unit_standing_its_ground_does_not_move)
{
	start_map(1, {{0, cell_center(5, 5)}, {2, cell_center(9, 5)}});
	unit(0)->flags |= _monster_standing_ground_flag;
	set_monster_action(0, _monster_action_moving, 0);
	EXPECT_EQ(unit(0)->action, _monster_action_idle) << "no target";
	unit(0)->flags |= _monster_has_valid_target_index_flag;
	unit(0)->target_monster_index = 1;
	set_monster_action(0, _monster_action_moving, 0);
	EXPECT_EQ(unit(0)->action, _monster_action_holding_for_attack) << "with a target it holds";
}

TEST_F(monster_update_test, confusion_ends_on_the_tick_its_timer_is_1)
{
	struct
	{
		int16_t version;
		int16_t timer;
		bool still_confused, keeps_ignoring_commands;
	} cases[] = {{1800, 1, false, true}, {1501, 1, false, false}, {1800, 2, true, true}};
	for (const auto &c : cases)
	{
		use_version(c.version);
		start_map(1, {{0, cell_center(5, 5)}});
		unit(0)->extra_flags |= _monster_is_confused_extra_flag | _monster_does_not_autotarget_extra_flag;
		unit(0)->flags |= _monster_ignores_user_commands_flag;
		unit(0)->confusion_timer = c.timer;
		tick();
		EXPECT_EQ(bool(unit(0)->extra_flags & _monster_is_confused_extra_flag), c.still_confused) << c.version << "/" << c.timer;
		EXPECT_EQ(bool(unit(0)->extra_flags & _monster_does_not_autotarget_extra_flag), c.still_confused);
		EXPECT_EQ(bool(unit(0)->flags & _monster_ignores_user_commands_flag), c.keeps_ignoring_commands);
		EXPECT_EQ(unit(0)->waypoint_count > 0 || (unit(0)->flags & _monster_has_valid_target_location_flag), c.still_confused)
			<< "an idle confused unit wanders";
		end_map();
	}
}

TEST_F(monster_update_test, each_action_takes_its_rows_priority_timer_and_forgets_as_its_row_says)
{
	struct
	{
		int8_t action;
		int8_t priority;
		bool forgets_path, forgets_target;
		int16_t timer; // NONE: untouched
	} cases[] = {
		{_monster_action_idle, 0, true, true, NONE},
		{_monster_action_celebrating, 25, true, true, NONE},
		{_monster_action_taunting, 25, true, true, NONE},
		{_monster_action_moving, 25, false, false, NONE},
		{_monster_action_turning, 25, false, false, NONE},
		{_monster_action_holding_for_attack, 25, false, false, NONE},
		{_monster_action_aiming_attack, 75, false, false, NONE},
		{_monster_action_attacking, 100, true, false, NONE},
		{_monster_action_blocking, 25, false, false, NONE},
		{_monster_action_picking_up, 25, false, false, NONE},
		{_monster_action_being_healed, 100, false, false, HEALING_TIME},
		{_monster_action_being_held, 100, false, false, HOLD_TIME},
		{_monster_action_stoned, 25, false, false, STONING_TIME},
		{_monster_action_paralyzed, 100, false, false, PARALYSIS_TIME},
		{_monster_action_taking_damage, 100, false, false, NONE},
		{_monster_action_being_propelled, 100, false, false, NONE},
	};
	for (const auto &c : cases)
	{
		start_map(1, {{0, cell_center(5, 5)}, {2, cell_center(12, 5)}});
		const world_point2d goal = cell_center(20, 20);
		set_monster_waypoints(0, 1, &goal, 0, 0);
		tick();
		ASSERT_NE(unit(0)->path_index, NONE);
		unit(0)->target_monster_index = 1;
		unit(0)->flags |= _monster_has_valid_target_flag | _monster_has_valid_target_index_flag;
		unit(0)->attack_timer = 500;
		unit(0)->flags &= ~_monster_attack_was_aborted_flag;
		set_monster_action(0, c.action, 0);
		const int16_t action = c.action;
		EXPECT_EQ(unit(0)->action, c.action) << action;
		EXPECT_EQ(body(0)->tracking_priority, c.priority) << action;
		EXPECT_EQ(unit(0)->path_index == NONE, c.forgets_path) << action;
		EXPECT_EQ(unit(0)->waypoint_count == 0, c.forgets_path) << action;
		EXPECT_EQ(unit(0)->target_monster_index == NONE, c.forgets_target) << action;
		EXPECT_EQ(bool(unit(0)->flags & _monster_attack_was_aborted_flag), c.forgets_target) << action;
		EXPECT_EQ(unit(0)->attack_timer, c.timer == NONE ? 500 : c.timer) << action;
		EXPECT_EQ(body(0)->location.velocity.i, 0);
		end_map();
	}

	// The idle row: the primary idle's permutation and sequence at rate
	// 768 + (r >> 9 & 127), r the first draw.
	start_map(1, {{0, cell_center(5, 5)}});
	set_monster_action(0, _monster_action_moving, 0); // another sequence, so that idle restarts
	const uint16_t r = next_draw_from(get_random_seed());
	set_monster_action(0, _monster_action_idle, 0);
	EXPECT_EQ(unit(0)->action_permutation, _monster_permutation_idle_primary);
	EXPECT_EQ(body(0)->shape_sequence_index, definition(0)->sequence_indexes[_monster_sequence_idle]);
	const sequence_data *idle = get_sequence(body(0)->shape_collection_index, body(0)->shape_sequence_index);
	EXPECT_EQ(body(0)->shape_ticks_per_frame, ((768 + ((r >> 9) & 127)) * idle->ticks_per_frame) >> 8);
	// Attacking stores the attack's repetitions; stoning freezes the animation.
	set_monster_action(0, _monster_action_attacking, 0);
	EXPECT_EQ(unit(0)->repeated_obstruction_count, definition(0)->attacks[0].repetitions);
	EXPECT_EQ(body(0)->shape_sequence_index, definition(0)->attacks[0].sequences[0].sequence_index);
	set_monster_action(0, _monster_action_stoned, _monster_permutation_turning_to_stone);
	EXPECT_EQ(body(0)->shape_ticks_per_frame, 0);
	// An action no row knows logs and shows the idle sequence.
	set_monster_action(0, 30, 0);
	EXPECT_NE(log_text().find("what is monster action #30?"), std::string::npos);
	EXPECT_EQ(body(0)->shape_sequence_index, definition(0)->sequence_indexes[_monster_sequence_idle]);
}

TEST_F(monster_update_test, the_next_action_follows_from_waypoints_targets_and_a_won_game)
{
	start_map(1, {{0, cell_center(5, 5)}, {0, cell_center(9, 5)}});
	// Waypoints left: moving, asked for a new path.
	set_monster_action(0, _monster_action_taking_damage, 0);
	unit(0)->waypoints[0] = cell_center(20, 5);
	unit(0)->waypoint_count = 1;
	unit(0)->waypoint_index = 0;
	unit(0)->flags |= _monster_has_obstructed_path_flag;
	set_most_appropriate_monster_action(0);
	EXPECT_EQ(unit(0)->action, _monster_action_moving);
	EXPECT_TRUE(unit(0)->flags & _monster_needs_new_path_flag);
	EXPECT_FALSE(unit(0)->flags & _monster_has_obstructed_path_flag);
	// None left and no target found: idle.
	unit(0)->waypoint_index = 1;
	set_most_appropriate_monster_action(0);
	EXPECT_EQ(unit(0)->action, _monster_action_idle);
	// A target: hold for it.
	unit(0)->flags |= _monster_has_valid_target_flag;
	set_most_appropriate_monster_action(0);
	EXPECT_EQ(unit(0)->action, _monster_action_holding_for_attack);
	// The unit's team has won: it celebrates, once.
	game->winning_team_index = unit(1)->owner_team_index;
	set_most_appropriate_monster_action(1);
	EXPECT_EQ(unit(1)->action, _monster_action_celebrating);
	EXPECT_TRUE(unit(1)->flags & _monster_has_celebrated_flag);
	set_most_appropriate_monster_action(1);
	EXPECT_EQ(unit(1)->action, _monster_action_idle);
}

TEST_F(monster_update_test, the_idle_unit_varies_its_idle_on_new_frames)
{
	start_map(1, {{0, cell_center(5, 5)}});
	// Without a secondary idle every new frame draws: the chance, the new
	// rate, and set_object_shape's random first frame (the restart clears
	// the frame flags, so the frames are told by their ticks).
	set_random_trace([](const char *, int, uint16_t) { ++traced_draws; });
	int32_t frame_ticks = body(0)->shape_ticks_per_frame - body(0)->shape_phase, frames = 0;
	for (int32_t t = 0; t < 300; ++t)
	{
		traced_draws = 0;
		tick();
		if (--frame_ticks == 0)
		{
			EXPECT_EQ(traced_draws, 3) << t;
			frame_ticks = body(0)->shape_ticks_per_frame;
			EXPECT_GE(frame_ticks, 24) << "rate 768 to 895 of an 8-tick frame";
			EXPECT_LE(frame_ticks, 27);
			++frames;
		}
		else EXPECT_EQ(traced_draws, 0) << t;
		EXPECT_EQ(unit(0)->action_permutation, _monster_permutation_idle_primary);
	}
	set_random_trace(nullptr);
	EXPECT_GE(frames, 10);

	// With one: primary -> to secondary -> secondary -> to primary -> primary,
	// the transitions ending on their last frames.
	show_in_slot(_monster_sequence_transition_to_secondary_idle, "attacking");
	show_in_slot(_monster_sequence_secondary_idle, "walking");
	show_in_slot(_monster_sequence_transition_to_primary_idle, "attacking");
	// A transition runs the attacking sequence (4 frames of 5 ticks) from a random frame to its end.
	std::vector<int8_t> seen = {unit(0)->action_permutation};
	int32_t since = 0;
	for (int32_t t = 0; t < 6000 && seen.size() < 9; ++t)
	{
		const int8_t before = unit(0)->action_permutation;
		tick();
		++since;
		const int8_t after = unit(0)->action_permutation;
		if (after == before) continue;
		seen.push_back(after);
		switch (before)
		{
		case _monster_permutation_idle_primary: EXPECT_EQ(after, _monster_permutation_idle_transition_to_secondary); break;
		case _monster_permutation_idle_transition_to_secondary:
			EXPECT_EQ(after, _monster_permutation_idle_secondary);
			EXPECT_TRUE(since > 0 && since <= 20 && since % 5 == 0) << since << ": from a random first frame to the end";
			break;
		case _monster_permutation_idle_secondary: EXPECT_EQ(after, _monster_permutation_idle_transition_to_primary); break;
		case _monster_permutation_idle_transition_to_primary:
			EXPECT_EQ(after, _monster_permutation_idle_primary);
			EXPECT_TRUE(since > 0 && since <= 20 && since % 5 == 0) << since;
			break;
		default: ADD_FAILURE() << "permutation " << int(before);
		}
		since = 0;
	}
	EXPECT_GE(seen.size(), 9u) << "two whole rounds of idles";
}

TEST_F(monster_update_test, celebrations_and_taunts_run_their_loops)
{
	start_map(1, {{0, cell_center(5, 5)}});
	show_in_slot(_monster_sequence_celebration, "walking");
	show_in_slot(_monster_sequence_taunting, "attacking");

	// make_monster_celebrate draws the count first: 30 + r x 5 / 16384.
	const uint16_t count_draw = next_draw_from(get_random_seed());
	make_monster_celebrate(0);
	const int32_t loops = 30 + count_draw * 5 / 16384;
	ASSERT_EQ(unit(0)->action, _monster_action_celebrating);
	EXPECT_EQ(unit(0)->action_permutation, loops);
	EXPECT_EQ(loops_while(0, _monster_action_celebrating, 5000), loops);
	EXPECT_EQ(unit(0)->action, _monster_action_idle);

	// Given 30 loops, 30 runs of the animation; each loop a new rate (ticks per frame 4 to 7).
	set_monster_action(0, _monster_action_celebrating, 30);
	std::vector<int8_t> rates;
	int32_t celebrated = 0;
	for (int32_t t = 0; t < 5000 && unit(0)->action == _monster_action_celebrating; ++t)
	{
		const int8_t frame = body(0)->shape_frame_index;
		rates.push_back(body(0)->shape_ticks_per_frame);
		tick();
		if (body(0)->shape_frame_index < frame) ++celebrated;
	}
	EXPECT_EQ(celebrated, 30);
	EXPECT_GE(*std::min_element(rates.begin(), rates.end()), 4);
	EXPECT_LE(*std::max_element(rates.begin(), rates.end()), 7);
	EXPECT_NE(*std::min_element(rates.begin(), rates.end()), *std::max_element(rates.begin(), rates.end())) << "a new rate each loop";

	// Taunts: 3 to 5 loops, the deferred target dropped.
	unit(0)->deferred_target_index = 3;
	const uint16_t taunt_draw = next_draw_from(get_random_seed());
	make_monster_taunt(0);
	const int32_t taunts = 3 + taunt_draw * 3 / 65536;
	EXPECT_EQ(unit(0)->deferred_target_index, NONE);
	EXPECT_EQ(unit(0)->action_permutation, taunts);
	EXPECT_EQ(loops_while(0, _monster_action_taunting, 2000), taunts);

	// A unit being held neither celebrates nor taunts.
	set_monster_action(0, _monster_action_being_held, 0);
	make_monster_celebrate(0);
	make_monster_taunt(0);
	EXPECT_EQ(unit(0)->action, _monster_action_being_held);
}

TEST_F(monster_update_test, healing_raises_vitality_to_its_target_or_harms_to_death)
{
	start_map(1, {{0, cell_center(5, 5)}, {0, cell_center(9, 5)}});
	// Full healing: target = maximum; + maximum / 75 a tick; done once at
	// the target and the 75-tick timer has run out.
	definition(0)->healing_fraction = 256;
	object_data *object = body(0);
	ASSERT_EQ(object->color_table_permutation, 0) << "a unit's colouring is its colour table, not a shading row";
	const int16_t maximum = object->maximum_vitality, step = int16_t(maximum / HEALING_TIME);
	object->vitality = int16_t(maximum - 10 * step - 3);
	set_monster_action(0, _monster_action_being_healed, 0);
	EXPECT_EQ(unit(0)->attack_timer, HEALING_TIME);
	tick();
	EXPECT_EQ(object->vitality, maximum - 9 * step - 3);
	tick(10);
	EXPECT_EQ(object->vitality, maximum) << "not beyond the target";
	int32_t ticks = 11;
	while (unit(0)->action == _monster_action_being_healed && ticks < 200)
	{
		tick();
		++ticks;
	}
	EXPECT_EQ(ticks, HEALING_TIME + 1) << "the timer decides";
	EXPECT_EQ(unit(0)->action, _monster_action_idle);

	// Harmed by healing: maximum / 75 less a tick, to -1; dead once the timer ran out.
	definition(1)->healing_fraction = 0;
	body(1)->vitality = int16_t(3 * (body(1)->maximum_vitality / HEALING_TIME) + 1);
	set_monster_action(1, _monster_action_being_healed, 0);
	EXPECT_TRUE(unit(1)->flags & _monster_healing_cannot_be_stopped_flag);
	tick(4);
	EXPECT_EQ(body(1)->vitality, -1);
	for (int32_t t = 0; t < 200 && try_get_monster_data(1); ++t) tick();
	EXPECT_EQ(try_get_monster_data(1), nullptr) << "a soft death";
}

TEST_F(monster_update_test, holding_paralysis_and_their_timers)
{
	start_map(1, {{0, cell_center(5, 5)}, {0, cell_center(9, 5)}});
	set_monster_action(0, _monster_action_being_held, 0);
	tick(HOLD_TIME);
	EXPECT_EQ(unit(0)->action, _monster_action_being_held);
	tick();
	EXPECT_EQ(unit(0)->action, _monster_action_idle);
	// From 1511 a held unit whose colours turned to stone becomes stoned.
	set_monster_action(0, _monster_action_being_held, 0);
	body(0)->color_table_permutation = 1;
	tick(HOLD_TIME + 1);
	EXPECT_EQ(unit(0)->action, _monster_action_stoned);
	EXPECT_EQ(unit(0)->action_permutation, _monster_permutation_stoned);

	// Paralysis: 30 ticks being paralysed, then (150 + r x 210 / 65536) x
	// the paralysis modifier / 256 paralysed, then 30 recovering.
	set_monster_action(1, _monster_action_paralyzed, _monster_permutation_being_paralyzed);
	tick(PARALYSIS_TIME);
	EXPECT_EQ(unit(1)->action_permutation, _monster_permutation_being_paralyzed);
	const uint16_t draw = next_draw_from(get_random_seed());
	tick();
	ASSERT_EQ(unit(1)->action_permutation, _monster_permutation_paralyzed);
	const int16_t modifier = get_object_definition(body(1)->type)->effect_modifiers[_effect_modifier_paralysis];
	const int32_t held = (150 + draw * 210 / 65536) * modifier / 256;
	EXPECT_EQ(unit(1)->attack_timer, held);
	tick(held + 1);
	EXPECT_EQ(unit(1)->action_permutation, _monster_permutation_recovering_from_paralysis);
	EXPECT_EQ(unit(1)->attack_timer, PARALYSIS_RECOVERY_TIME);
	tick(PARALYSIS_RECOVERY_TIME + 1);
	EXPECT_EQ(unit(1)->action, _monster_action_idle);
}

TEST_F(monster_update_test, a_propelled_unit_slows_a_unit_a_tick_and_stops_on_its_timer_or_a_blow)
{
	start_map(1, {{0, cell_center(5, 5)}, {0, cell_center(5, 12)}, {0, cell_center(8, 12)}});
	unit(0)->propelled_yaw = 0;
	unit(0)->propulsion_speed = 20;
	unit(0)->propelled_timer = 5;
	set_monster_action(0, _monster_action_being_propelled, 0);
	const world_point2d start = where(0);
	tick(5);
	EXPECT_EQ(where(0).x - start.x, 20 + 19 + 18 + 17 + 16);
	EXPECT_EQ(unit(0)->action, _monster_action_being_propelled);
	tick();
	EXPECT_EQ(where(0).x - start.x, 20 + 19 + 18 + 17 + 16 + 15) << "the last push, then the end";
	EXPECT_EQ(unit(0)->action, _monster_action_idle);
	EXPECT_EQ(unit(0)->propulsion_speed, 0);

	// Thrown into another unit: it takes damage.
	unit(1)->propelled_yaw = 0;
	unit(1)->propulsion_speed = 200;
	unit(1)->propelled_timer = 30;
	set_monster_action(1, _monster_action_being_propelled, 0);
	for (int32_t t = 0; t < 30 && unit(1)->action == _monster_action_being_propelled; ++t) tick();
	EXPECT_EQ(unit(1)->action, _monster_action_taking_damage);
	EXPECT_EQ(unit(1)->propulsion_speed, 0);
}

TEST_F(monster_update_test, mana_recharges_by_the_rules_of_the_version)
{
	// A kind without mana (maximum 0) keeps whatever its units hold.
	struct
	{
		int16_t version;
		int16_t maximum, mana, rate;
		bool immobile;
		int16_t expected;
	} cases[] = {
		{1800, 256, 100, 10, false, 110}, {1800, 256, 250, 10, false, 256}, {1800, 256, 100, -10, false, 90}, {1800, 256, 5, -10, false, 0},
		{1800, 256, 100, 10, true, 100}, {1300, 256, 5, -10, false, -5}, {1300, 256, 100, 10, true, 110}, {1300, 256, 300, -10, false, 300},
		{1800, 0, 5, -10, false, 5}, {1300, 0, -5, 10, false, -5},
	};
	for (const auto &c : cases)
	{
		use_version(c.version);
		start_map(1, {{0, cell_center(5, 5)}});
		definition(0)->maximum_mana = c.maximum;
		definition(0)->mana_recharge_rate = c.rate;
		unit(0)->mana = c.mana;
		if (c.immobile) unit(0)->extra_flags |= _monster_immobile_extra_flag;
		tick();
		EXPECT_EQ(unit(0)->mana, c.expected) << c.version << " " << c.maximum << " " << c.mana << " " << c.rate << " " << c.immobile;
		end_map();
	}
}
