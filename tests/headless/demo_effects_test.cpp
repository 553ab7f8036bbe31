// The demo skirmish's effects in the runner: its camp fire's flame and smoke
// groups and its rain run frame by frame, the wind carries the smoke, and a
// run with no local effects at all gives the same digests.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "data_arrays.h"
#include "headless_test_support.h"
#include "local_projectile_groups.h"
#include "markers.h"
#include "weather.h"
#include "wind.h"

namespace {

// Plays the same 900 ticks twice in one copied game folder, first with local effects and then
// without. While a game runs, the look hook folds the current counts and marker groups into that
// run's effects_seen, keeping peaks and latching flags, so an effect that comes and goes still
// shows at the end. The test checks each record, then requires both printed texts to be identical.
struct effects_seen
{
	int16_t most_groups = 0, most_particles = 0, most_drops = 0;
	bool fire_groups_from_markers = false;
	bool wind = false;
	bool smoke_drifted = false;
};

void look(int32_t, void *user)
{
	effects_seen &seen = *static_cast<effects_seen *>(user);
	seen.most_groups = std::max(seen.most_groups, get_local_projectile_group_data_array()->total_count);
	seen.most_particles = std::max(seen.most_particles, get_local_projectile_data_array()->total_count);
	seen.most_drops = std::max(seen.most_drops, get_particle_data_array()->total_count);
	seen.wind = seen.wind || get_wind_velocity() != nullptr;
	int16_t from_markers = 0;
	scan_markers_state scan;
	new_scan_markers_state(&scan, _marker_local_projectile_group, NONE, NONE);
	while (const marker_data *marker = scan_markers(&scan))
	{
		// A marker counts only while the group at its index still carries the marker's own
		// identifier; an empty slot or another identifier is skipped.
		const local_projectile_group_data *group = get_local_projectile_group(marker->data_index);
		if (!group || group->identifier != marker->identifier) continue;
		++from_markers;
		// Follows the group's linked particles until NONE, or stops early at an index that has no
		// particle. An offset of 201 or -201 on either axis sets the flag, 200 does not.
		for (int16_t index = group->first_projectile_index; index != NONE;)
		{
			const local_projectile_data *particle = get_local_projectile(index);
			if (!particle) break;
			if (std::abs(particle->offset.x) > 200 || std::abs(particle->offset.y) > 200) seen.smoke_drifted = true;
			index = particle->next_projectile_index;
		}
	}
	// Both groups must turn up in the same call; one now and one later would not set the flag.
	seen.fire_groups_from_markers = seen.fire_groups_from_markers || from_markers == 2;
}

std::string run_demo(const std::filesystem::path &folder, bool local_effects, effects_seen *seen)
{
	headless_options options = demo_skirmish_options(folder);
	options.ticks = 900;
	options.digest_every = 30;
	options.local_effects = local_effects;
	options.after_ticks = look;
	options.after_ticks_user = seen;
	int status = -1;
	const std::string printed = run_headless_in_process(options, &status);
	EXPECT_EQ(status, 0);
	return printed;
}

} // namespace

TEST(demo_effects, the_fire_and_the_rain_run_locally_and_a_run_without_them_gives_the_same_digests)
{
	std::filesystem::path folder;
	make_copy_of_game_folder("vael_demo_effects", &folder);
	if (HasFatalFailure()) return;

	effects_seen with;
	const std::string with_effects = run_demo(folder, true, &with);
	EXPECT_TRUE(with.fire_groups_from_markers);
	EXPECT_TRUE(with.wind);
	EXPECT_GE(with.most_groups, 3); // the flames, the smoke, the rain's splashes
	EXPECT_GT(with.most_particles, 10);
	EXPECT_GT(with.most_drops, 0);
	EXPECT_TRUE(with.smoke_drifted);

	effects_seen without;
	const std::string without_effects = run_demo(folder, false, &without);
	EXPECT_EQ(without.most_groups, 0);
	EXPECT_EQ(without.most_particles, 0);
	EXPECT_EQ(without.most_drops, 0);
	EXPECT_TRUE(without.wind);
	// Rules out two texts that match only because both games stopped early.
	ASSERT_NE(with_effects.find("end ticks=900 digest="), std::string::npos) << with_effects;
	EXPECT_EQ(without_effects, with_effects);

	remove_copy_of_game_folder(folder);
}
