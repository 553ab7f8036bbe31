// An archer's arrow in the runner on the demo skirmish: loosed at a unit of
// the other team it flies under gravity, strikes the unit, detonates and
// damages it, and leaves nothing behind; two runs in one process see the same
// flight, the same hit and the same digests.
//
// The hit reaches the unit through its own reaction to damage
// (accelerate_monster): it loses vitality and knows the archer as its
// aggressor.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "damage.h"
#include "headless_test_support.h"
#include "mesh.h"
#include "monsters.h"
#include "objects.h"
#include "projectiles.h"
#include "unit_definitions.h"

namespace {

struct arrow_flight
{
	int16_t archer = NONE, target = NONE;
	int16_t target_object = NONE;
	int16_t arrow = NONE, arrow_identifier = 0;
	int16_t vitality_before = 0, vitality_after = 0;
	int32_t loosed_at = 0, gone_at = 0;
	std::vector<world_point3d> path;
	int16_t aggressor_after = NONE;
};

// The first units of the two teams.
void choose_units(arrow_flight *seen)
{
	for (int16_t index = 0; index < get_monster_count(); ++index)
	{
		const monster_data *monster = try_get_monster_data(index);
		if (!monster) continue;
		if (monster->owner_team_index == 0 && seen->archer == NONE) seen->archer = index;
		if (monster->owner_team_index == 1 && seen->target == NONE) seen->target = index;
	}
}

void watch(int32_t game_time, void *user)
{
	auto *seen = static_cast<arrow_flight *>(user);
	if (game_time == 1)
	{
		choose_units(seen);
		ASSERT_NE(seen->archer, NONE);
		ASSERT_NE(seen->target, NONE);
		const monster_data *unit = try_get_monster_data(seen->target);
		seen->target_object = unit->object_index;
		// The unit stands in its idle shape (its actions, which give it one,
		// come with the units' update).
		set_object_shape(seen->target_object, get_monster_definition(unit->type)->sequence_indexes[_monster_sequence_idle], 256,
			_transfer_mode_none, 0, 0, false);
		const object_data *target = get_object_data(seen->target_object);
		ASSERT_NE(target, nullptr);
		ASSERT_GT(target->radius, 0);
		seen->vitality_before = target->vitality;

		// Loosed 30 ticks' flight to the west of the unit at 20 a tick, rising
		// at 10: with a gravity of 1 it comes down on the unit.
		const int16_t arrow_type = try_definition_tag_to_index(get_projectile_definitions(), make_tag("arrw"), true);
		ASSERT_NE(arrow_type, NONE);
		const world_point2d ground_point = {target->location.position.x, target->location.position.y};
		new_projectile_data data{};
		data.type = arrow_type;
		data.location.position = {target->location.position.x - 30 * 20, target->location.position.y,
			get_mesh_height(&ground_point, _mesh_height_ground) + 160};
		data.location.velocity = {20, 0, 10};
		data.damage_scale = 256;
		data.owner_monster_index = seen->archer;
		data.owner_projectile_index = data.owner_object_index = NONE;
		data.target_monster_index = seen->target;
		seen->arrow = new_projectile(&data);
		ASSERT_NE(seen->arrow, NONE);
		seen->arrow_identifier = get_projectile_data(seen->arrow)->identifier;
		seen->loosed_at = game_time;
		return;
	}
	if (seen->arrow == NONE || seen->gone_at) return;
	const projectile_data *arrow = get_projectile_data(seen->arrow);
	if (arrow && arrow->identifier == seen->arrow_identifier)
	{
		seen->path.push_back(get_object_data(arrow->object_index)->location.position);
		return;
	}
	seen->gone_at = game_time;
	const object_data *target = get_object_data(seen->target_object);
	seen->vitality_after = target ? target->vitality : int16_t(0);
	if (const monster_data *unit = try_get_monster_data(seen->target)) seen->aggressor_after = unit->aggressor_monster_index;
}

std::string run_arrow(const std::filesystem::path &folder, arrow_flight *seen, int32_t runs)
{
	headless_options options = demo_skirmish_options(folder);
	options.ticks = 60;
	options.digest_every = 10;
	options.runs = runs;
	options.after_ticks = watch;
	options.after_ticks_user = seen;
	int status = -1;
	const std::string printed = run_headless_in_process(options, &status);
	EXPECT_EQ(status, 0);
	return printed;
}

} // namespace

TEST(demo_arrow, an_arrow_flies_strikes_and_damages_a_unit_the_same_way_every_run)
{
	std::filesystem::path folder;
	make_copy_of_game_folder("vael_demo_arrow", &folder);
	if (HasFatalFailure()) return;

	arrow_flight first;
	const std::string first_output = run_arrow(folder, &first, 1);
	ASSERT_NE(first.gone_at, 0) << "the arrow ended within the minute's ticks";
	EXPECT_EQ(first.aggressor_after, first.archer) << "it struck the unit it was loosed at";
	EXPECT_GE(first.vitality_before - first.vitality_after, 96) << "the arrow's 96 plus up to 64 (8.8)";
	EXPECT_LT(first.vitality_before - first.vitality_after, 96 + 64);
	ASSERT_GE(first.path.size(), 20u);
	// It flew: east at 20 a tick, rising, then falling.
	EXPECT_EQ(first.path[1].x - first.path[0].x, 20);
	EXPECT_GT(first.path[3].z, first.path[0].z);
	EXPECT_LT(first.path.back().z, first.path[10].z);

	arrow_flight second;
	const std::string second_output = run_arrow(folder, &second, 1);
	EXPECT_EQ(second_output, first_output) << "the same digests";
	EXPECT_EQ(second.gone_at, first.gone_at);
	EXPECT_EQ(second.aggressor_after, first.aggressor_after);
	EXPECT_EQ(second.vitality_after, first.vitality_after);
	ASSERT_EQ(second.path.size(), first.path.size());
	for (size_t n = 0; n < first.path.size(); ++n) EXPECT_EQ(second.path[n].z, first.path[n].z) << n;

	remove_copy_of_game_folder(folder);
}
