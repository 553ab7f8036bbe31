// Weather and wind on generated maps: the exact cosine, the density over the
// map and through transitions, the weather clock and its durations, the
// guards of the 'part' record, the particle box, splashes, the wind's
// targets and drift, and which draws are lock step.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "data_arrays.h"
#include "effects_test_support.h"
#include "world_digest.h"

namespace
{

// Runs weather and wind on generated maps and compares them with worked numbers, one clock tick,
// particle update or splash pass at a time. Definitions are built from the rain helpers, packed
// into tags and loaded by start_weather; tests that watch the random seed start the map themselves
// and initialise the weather or wind afterwards, so that only those draws are measured. The two
// seed helpers look ahead in the synchronised generator and put it back, which lets a test predict
// both the values and the number of draws. The pointers to the running clock, system and wind show
// live state, so they are read again after each step without being fetched anew.
constexpr tag RAIN_TAG = make_tag("rain");
constexpr tag WIND_TAG = make_tag("gust");
constexpr tag SPLASH_TAG = make_tag("splh");

particle_system_definition rain(void)
{
	// Starts from a copy of the default definition, so fields not set here keep the default values
	// and the shared default stays unchanged.
	particle_system_definition system = *get_default_particle_system_definition();
	system.collection_reference_tag = SPRITES_TAG;
	system.sequence_index = SPARK_SEQUENCE;
	system.number_of_particles = 200;
	// Each state gives duration, value and transition time, each as a lower bound followed by a
	// random range. With the ranges at 0 the state lasts 5 ticks at 1000 and takes 3 ticks to
	// leave, without a random draw.
	system.state[_not_snowing] = {5, 0, 1000, 0, 3, 0};
	system.state[_snowing] = {7, 0, 60000, 0, 4, 0};
	return system;
}

// Densities of 1.0 everywhere: the density is the amplitude times the multiplier.
particle_system_definition even_rain(void)
{
	particle_system_definition system = rain();
	system.x0_particle_number = system.x1_particle_number = system.y0_particle_number = system.y1_particle_number = 256;
	return system;
}

// Really draws that many numbers, notes the seed reached and restores the old one. Call it before
// the code under test; an equal seed afterwards shows that the code drew exactly that often.
uint32_t seed_after(int draws)
{
	const uint32_t seed = get_random_seed();
	for (int i = 0; i < draws; ++i) vael_random();
	const uint32_t after = get_random_seed();
	set_random_seed(seed);
	return after;
}

// Returns the values the code under test is about to draw, in order, and leaves the generator
// where it was.
std::vector<uint16_t> next_draws(int count)
{
	const uint32_t seed = get_random_seed();
	std::vector<uint16_t> draws;
	for (int i = 0; i < count; ++i) draws.push_back(vael_random());
	set_random_seed(seed);
	return draws;
}

class weather_test : public effects_test
{
protected:
	// A map of 2 x 2 submeshes (64 cells a side) naming the given weather and
	// wind; `shape` may add water.
	template <typename shape_proc>
	void start_weather(const std::vector<packed_tag> &tags, tag system_tag, tag wind, shape_proc shape)
	{
		start_map(tags,
			[&](mesh_header &header, mesh_data_contents &contents) {
				// The tags are written into the header before the map is loaded, and the calls
				// after start_map read them back from the loaded header.
				header.particle_system_tag = system_tag;
				header.wind_tag = wind;
				shape(contents);
			},
			2);
		const mesh_header *header = get_mesh_header();
		initialize_wind_for_new_map(header->wind_tag);
		initialize_particle_system_for_new_map(header->particle_system_tag);
	}

	// Adds the system to a copy of the extra tags and starts it on a map without water.
	void start_weather(const particle_system_definition &system, tag wind = NONE_TAG, const std::vector<packed_tag> &more = {})
	{
		std::vector<packed_tag> tags = more;
		tags.push_back(particle_system_tag(RAIN_TAG, system));
		start_weather(tags, RAIN_TAG, wind, [](mesh_data_contents &) {});
	}

	static uint16_t density_at(int32_t cell_x, int32_t cell_y)
	{
		// Takes the middle of the cell, so the result does not hang on which cell an edge belongs
		// to.
		const world_point2d point = {cell_x * WORLD_ONE + WORLD_ONE_HALF, cell_y * WORLD_ONE + WORLD_ONE_HALF};
		return particle_system_density(&point);
	}

	static int16_t live_particles(void)
	{
		return get_particle_data_array()->total_count;
	}
};

} // namespace

TEST(weather_cosine, agrees_with_the_library_to_an_ulp_and_is_exact_at_the_ends)
{
	EXPECT_EQ(weather_cosine(0.0), 1.0);
	EXPECT_EQ(weather_cosine(M_PI), -1.0);
	EXPECT_EQ(weather_cosine(-M_PI), -1.0);
	EXPECT_LT(std::fabs(weather_cosine(M_PI / 2)), 1e-16);
	// An infinite argument gives NaN, as the library's cosine does.
	EXPECT_TRUE(std::isnan(weather_cosine(INFINITY)));
	// Covers -0.4 pi to 2.4 pi in steps of pi / 50000, so more than a full turn with some room on
	// both sides.
	for (int i = -20000; i <= 120000; ++i)
	{
		const double x = double(i) * (M_PI / 50000.0);
		const double mine = weather_cosine(x), libm = std::cos(x);
		// The distance from the library's result to the next larger double, which is the unit the
		// error is measured in.
		const double ulp = std::nextafter(std::fabs(libm), INFINITY) - std::fabs(libm);
		// Allows two units. The tiny constant leaves some room where the cosine is almost 0 and
		// its unit is extremely small.
		ASSERT_LE(std::fabs(mine - libm), 2 * ulp + 1e-300) << x;
	}
	// The bits themselves, as every build must give them.
	const double pinned[] = {weather_cosine(1.0), weather_cosine(2.0), weather_cosine(0.5), weather_cosine(3.0)};
	const uint64_t expected[] = {0x3fe14a280fb5068cull, 0xbfdaa22657537205ull, 0x3fec1528065b7d50ull, 0xbfefae04be85e5d2ull};
	for (size_t i = 0; i < std::size(pinned); ++i)
	{
		uint64_t bits;
		// Copies the bytes, because reading a double through an integer pointer would break the
		// aliasing rules.
		memcpy(&bits, &pinned[i], sizeof(bits));
		EXPECT_EQ(bits, expected[i]) << i << std::hex << " 0x" << bits;
	}
}

TEST_F(weather_test, the_density_is_a_quarter_at_the_south_west_corner_and_nearly_full_at_the_north_east)
{
	particle_system_definition system = rain();
	system.state[_not_snowing].value_lower_bound = 65535;
	start_weather(system);
	// The three figures agree with a weight in 256ths on each axis, 128 at cell 0 and 2 more per
	// cell up to 254 at cell 63. The corner gets 128 * 128 / 65536 of 65535, which is 16383 after
	// truncation, and the far end 254 * 254 / 65536 of it, which is 64515.
	EXPECT_EQ(density_at(0, 0), 16383);
	EXPECT_EQ(density_at(63, 63), 64515);
	EXPECT_EQ(density_at(63, 0), 32511); // full to the east, half to the south
	const world_point2d corner = {0, 0};
	EXPECT_EQ(particle_system_intensity(&corner), 16383);

	// A multiplier of 256 is neutral, so 512 doubles the density: 16383 becomes 32766. The
	// north-east would pass the top of the range and is held at FULL_PARTICLE_DENSITY.
	set_target_particle_number_multiplier(512);
	EXPECT_EQ(density_at(0, 0), 32766);
	EXPECT_EQ(density_at(63, 63), FULL_PARTICLE_DENSITY);
	// A negative multiplier gives 0 and does not wrap round in the unsigned result.
	set_target_particle_number_multiplier(-256);
	EXPECT_EQ(density_at(0, 0), 0);
}

TEST_F(weather_test, a_system_that_does_not_affect_projectiles_gives_them_no_intensity_and_makes_no_splashes)
{
	particle_system_definition system = even_rain();
	system.flags = _particle_system_does_not_affect_projectiles_flag;
	system.splash_local_projectile_group_tag = SPLASH_TAG;
	start_weather({group_tag(SPLASH_TAG, sprite_group(_group_projectiles_does_not_animate_flag, 0)), particle_system_tag(RAIN_TAG, system)},
		RAIN_TAG, NONE_TAG, [](mesh_data_contents &contents) {
			// Every cell is made water, so the lack of splashes can only come from the flag.
			for (mesh_cell &cell : contents.cells) cell.flags |= _mesh_cell_has_media_triangle_flags;
		});
	const world_point2d point = {4000, 4000};
	EXPECT_EQ(particle_system_density(&point), 1000);
	EXPECT_EQ(particle_system_intensity(&point), 0);
	const int16_t x0[] = {0}, x1[] = {10};
	const mesh_visible_rows rows = {0, 1, x0, x1};
	view_data view{};
	view.game_ticks_elapsed = 1;
	build_particle_system_splashes(&view, &rows);
	// The splash group is created all the same; it just stays empty.
	const local_projectile_group_data *splashes = get_local_projectile_group(int16_t(get_particle_globals()->splash_projectile_group));
	ASSERT_NE(splashes, nullptr);
	EXPECT_EQ(splashes->current_number, 0);
}

TEST_F(weather_test, the_clock_runs_its_durations_as_written_each_state_lasting_the_other_ones_duration)
{
	start_weather(even_rain());
	const particle_globals *clock = get_particle_globals();
	ASSERT_NE(clock, nullptr);
	EXPECT_EQ(clock->state, _not_snowing);
	EXPECT_EQ(clock->amplitude, 1000);
	EXPECT_EQ(clock->ticks_per_state, 5);
	EXPECT_EQ(clock->target_particle_number_multiplier, 256);

	// One checkpoint of the timeline, holding the total number of ticks run and the clock fields
	// expected then.
	struct step
	{
		int tick; // after this many ticks
		int16_t state;
		bool in_transition;
		int32_t ticks_per_state;
		uint16_t amplitude;
	};
	// The times add up as 5, 5 + 3 = 8, 8 + 5 = 13 and 13 + 4 = 17. The state changes only when a
	// transition ends, while the amplitude already takes its new value when the transition begins.
	const step steps[] = {
		{4, _not_snowing, false, 1, 1000},
		{5, _not_snowing, true, 3, 60000}, // state 0's transition of 3 toward state 1's value
		{8, _snowing, false, 5, 60000}, // state 1 lasts state 0's duration
		{13, _snowing, true, 4, 1000}, // state 1's transition of 4
		{17, _not_snowing, false, 7, 1000}, // and state 0 now lasts state 1's duration
	};
	const uint32_t seed = get_random_seed();
	int tick = 0;
	for (const step &s : steps)
	{
		// The tick counter carries over between checkpoints, so each one runs only the difference
		// from the last.
		for (; tick < s.tick; ++tick) update_particle_clock();
		EXPECT_EQ(clock->state, s.state) << s.tick;
		EXPECT_EQ(clock->in_transition, s.in_transition) << s.tick;
		EXPECT_EQ(clock->ticks_per_state, s.ticks_per_state) << s.tick;
		EXPECT_EQ(clock->amplitude, s.amplitude) << s.tick;
	}
	EXPECT_EQ(get_random_seed(), seed); // deltas of 0 draw nothing
}

TEST_F(weather_test, transitions_follow_half_a_cosine_and_a_transition_of_0_takes_the_new_amplitude_at_once)
{
	particle_system_definition smooth = even_rain();
	// The transition time belongs to the state being left, so changing it here alters the change
	// from not snowing to snowing.
	smooth.state[_not_snowing].transition_lower_bound = 4;
	particle_system_definition instant = even_rain();
	instant.state[_not_snowing].transition_lower_bound = 0;
	start_weather({particle_system_tag(make_tag("inst"), instant), particle_system_tag(RAIN_TAG, smooth)}, RAIN_TAG, NONE_TAG,
		[](mesh_data_contents &) {});
	// Uses up the 5 ticks of the first state, after which the clock has just entered its
	// transition.
	for (int tick = 0; tick < 5; ++tick) update_particle_clock();
	ASSERT_TRUE(get_particle_globals()->in_transition);
	// The way from 1000 to 60000 starts and ends gently: a quarter of the time covers (1 - cos(pi
	// / 4)) / 2, about 0.146 of the 59000, so roughly 9640. Half the time covers half the way,
	// about 30500.
	const uint16_t rising[] = {1000, 9639, 30499, 51359}; // ticks_per_state 4, 3, 2, 1
	for (uint16_t expected : rising)
	{
		// The density is read before the tick, so the first reading belongs to the very start of
		// the transition, with all 4 ticks left.
		EXPECT_EQ(density_at(10, 10), expected) << get_particle_globals()->ticks_per_state;
		update_particle_clock();
	}
	EXPECT_EQ(density_at(10, 10), 60000);
	EXPECT_FALSE(get_particle_globals()->in_transition);

	// The running system has to be disposed before another is initialised on the same map.
	dispose_particle_system_from_old_map();
	initialize_particle_system_for_new_map(make_tag("inst"));
	for (int tick = 0; tick < 5; ++tick) update_particle_clock();
	EXPECT_TRUE(get_particle_globals()->in_transition);
	// A period of 0 leaves no fraction of elapsed time to work out, so the density has to be the
	// new amplitude directly.
	EXPECT_EQ(get_particle_globals()->transition_period, 0);
	EXPECT_EQ(density_at(10, 10), 60000);
	update_particle_clock(); // it lasts one tick
	EXPECT_FALSE(get_particle_globals()->in_transition);
	EXPECT_EQ(get_particle_globals()->state, _snowing);
}

TEST_F(weather_test, states_that_last_indefinitely_change_only_when_a_map_action_switches_them)
{
	particle_system_definition system = even_rain();
	system.flags = _particle_system_states_last_indefinitely_flag;
	start_weather(system);
	// Far longer than the 5 ticks the state would last without the flag.
	for (int tick = 0; tick < 100; ++tick) update_particle_clock();
	EXPECT_EQ(get_particle_globals()->state, _not_snowing);
	EXPECT_FALSE(get_particle_globals()->in_transition);
	switch_snowing_states();
	EXPECT_TRUE(get_particle_globals()->in_transition);
	EXPECT_EQ(get_particle_globals()->amplitude, 60000);
	// The switch goes through the ordinary transition of 3 ticks; the state itself changes only at
	// its end.
	for (int tick = 0; tick < 3; ++tick) update_particle_clock();
	EXPECT_EQ(get_particle_globals()->state, _snowing);
	for (int tick = 0; tick < 100; ++tick) update_particle_clock();
	EXPECT_EQ(get_particle_globals()->state, _snowing);
	EXPECT_FALSE(get_particle_globals()->in_transition);
}

TEST_F(weather_test, the_clock_draws_synchronised_numbers_and_the_particles_only_local_ones)
{
	particle_system_definition system = even_rain();
	system.state[_not_snowing].value_delta = 100;
	system.state[_not_snowing].duration_delta = 10;
	std::vector<packed_tag> tags = {particle_system_tag(RAIN_TAG, system)};
	// The map is started without initialising the system from this test, so the seed can be read
	// just before the call that draws.
	start_map(tags, [](mesh_header &header, mesh_data_contents &) { header.particle_system_tag = RAIN_TAG; }, 2);
	const uint32_t two_draws = seed_after(2);
	const std::vector<uint16_t> draws = next_draws(2);
	initialize_particle_system_for_new_map(RAIN_TAG);
	EXPECT_EQ(get_random_seed(), two_draws);
	// The first draw picks the value and the second the duration. Scaling by a 16-bit draw never
	// reaches the full range: the largest draw, 65535, gives 100 * 65535 >> 16 = 99.
	EXPECT_EQ(get_particle_globals()->amplitude, 1000 + ((100 * draws[0]) >> 16));
	EXPECT_EQ(get_particle_globals()->ticks_per_state, 5 + ((10 * draws[1]) >> 16));

	const uint32_t seed = get_random_seed();
	// Particles may differ between machines, so creating and moving them must change neither the
	// synchronised seed nor the digest.
	const uint64_t digest = compute_world_digest();
	update_particles(3);
	generate_particles();
	EXPECT_EQ(get_random_seed(), seed);
	EXPECT_EQ(compute_world_digest(), digest);
	update_particle_clock();
	// The clock does belong to the shared state: a single tick of it is enough to change the
	// digest.
	EXPECT_NE(compute_world_digest(), digest);
}

TEST_F(weather_test, box_widths_that_are_not_powers_of_two_are_refused_and_counts_above_256_are_clamped)
{
	struct
	{
		int16_t box_width;
		bool loads;
	} cases[] = {{0, false}, {3, false}, {-4, false}, {1, true}, {8, true}};
	std::vector<packed_tag> tags;
	for (size_t i = 0; i < std::size(cases); ++i)
	{
		particle_system_definition system = even_rain();
		system.box_width = cases[i].box_width;
		system.number_of_particles = 1000;
		// Each case gets its own tag, box0 to box4, so all of them can be loaded with one map.
		tags.push_back(particle_system_tag(make_tag('b', 'o', 'x', char('0' + i)), system));
	}
	start_map(tags, [](mesh_header &, mesh_data_contents &) {}, 2);
	for (size_t i = 0; i < std::size(cases); ++i)
	{
		// Clears the error of a refused case, so that it is not taken for a failure of the next
		// one.
		reset_error_state();
		initialize_particle_system_for_new_map(make_tag('b', 'o', 'x', char('0' + i)));
		const particle_system_definition *system = get_particle_system();
		EXPECT_EQ(system != nullptr, cases[i].loads) << cases[i].box_width;
		if (system)
		{
			// Each definition asks for 1000 particles. The excess does not stop it from loading;
			// the count is cut to the maximum and the log records it.
			EXPECT_EQ(system->number_of_particles, MAXIMUM_PARTICLES_PER_MAP);
			EXPECT_EQ(get_particle_globals()->world_box_width, cases[i].box_width * WORLD_ONE);
		}
		else
		{
			EXPECT_NE(get_pending_error(), _error_none);
		}
		// Disposed after refused cases as well, so every case begins without a running system.
		dispose_particle_system_from_old_map();
	}
	const std::string log = log_text();
	EXPECT_NE(log.find("particle system missing."), std::string::npos);
	EXPECT_NE(log.find("box width 3 is not a power of two above 0"), std::string::npos);
	EXPECT_NE(log.find("local_particle_system->number_of_particles <= MAXIMUM_PARTICLES_PER_MAP"), std::string::npos);
}

TEST_F(weather_test, particles_fill_the_box_wrap_through_its_sides_and_start_again_at_the_top)
{
	particle_system_definition system = even_rain();
	system.state[_not_snowing].value_lower_bound = 65535;
	system.number_of_particles = 8;
	system.velocity_lower_bound = {0, 0, -100 * FIXED_ONE};
	system.velocity_delta = {0, 0, 0};
	start_weather(system);
	ASSERT_EQ(live_particles(), 7); // 8 x 65534 / 65536
	// The number is in world units, and the default box is 4 cells wide.
	const world_distance box = get_particle_globals()->world_box_width;
	EXPECT_EQ(box, 4 * WORLD_ONE);

	particle_data *particle = get_particle(0);
	ASSERT_NE(particle, nullptr);
	// Placed 10 inside the east side and moved 20 east, it comes to 10 beyond the side and wraps
	// to x = 10. In the same tick y goes from 700 to 670 and z from 1000 to 900.
	particle->position = {box - 10, 700, 1000};
	particle->velocity = {20 * FIXED_ONE, -30 * FIXED_ONE, -100 * FIXED_ONE};
	update_particles(1);
	EXPECT_EQ(particle->position.x, 10); // out of the east side, in at the west
	EXPECT_EQ(particle->position.y, 670);
	EXPECT_EQ(particle->position.z, 900);
	const int16_t *cells = get_particle_globals()->cell_particle_list;
	bool listed = false;
	// The list heads are stored as row * 4 + column for the 4 by 4 cells of the box. After the
	// move the particle is in column 0 and row 1, so the list has been rebuilt for its new cell.
	for (int16_t index = cells[1 * 4 + 0]; index != NONE; index = get_particle(index)->next_in_cell) listed = listed || index == 0;
	EXPECT_TRUE(listed);

	// Ten ticks at 100 take it from 900 to -100, under the bottom of the box.
	update_particles(10); // below the bottom: back at the top
	EXPECT_EQ(particle->position.z, system.box_top_height);
	EXPECT_EQ(live_particles(), 7);

	// Lowering the number wanted removes nothing by itself: a particle goes when it reaches the
	// bottom. The 16 ticks lower each by 1600, enough for all of them to land.
	set_target_particle_number_multiplier(0); // fewer wanted: those that land go
	update_particles(16);
	EXPECT_EQ(live_particles(), 0);
}

TEST_F(weather_test, splashes_land_on_water_cells_in_view_every_few_ticks)
{
	particle_system_definition system = even_rain();
	system.state[_not_snowing].value_lower_bound = 65535;
	system.splash_local_projectile_group_tag = SPLASH_TAG;
	system.max_splashes_per_cell = 3;
	system.time_between_building_effects = 3;
	start_weather({group_tag(SPLASH_TAG, sprite_group(_group_projectiles_does_not_animate_flag, 0)), particle_system_tag(RAIN_TAG, system)},
		RAIN_TAG, NONE_TAG, [](mesh_data_contents &contents) {
			for (int32_t x = 2; x < 4; ++x)
			{
				// Cells are stored row by row, 64 to a row, so these are the cells at x 2 and 3 in
				// row 5.
				mesh_cell &cell = contents.cells[size_t(x + 5 * 64)];
				cell.flags |= _mesh_cell_has_media_triangle_flags;
				cell.media_height = 77;
			}
			contents.cells[size_t(6 + 5 * 64)].flags |= _mesh_cell_triangle0_is_media_flag; // half water: none
		});
	const int16_t group_index = int16_t(get_particle_globals()->splash_projectile_group);
	const local_projectile_group_data *group = get_local_projectile_group(group_index);
	ASSERT_NE(group, nullptr);
	EXPECT_EQ(group->target_number, NONE);
	EXPECT_EQ(group->current_number, 0);
	// The group sits at the middle of the map, 32 cells in, and the splashes are stored as offsets
	// from there.
	EXPECT_EQ(group->center.x, 64 * WORLD_ONE_HALF);

	const int16_t x0[] = {0}, x1[] = {10};
	// The row list starts at row 5 and has one row, whose cells from x 0 to 10 take in both water
	// cells and the half-water one.
	const mesh_visible_rows rows = {5, 1, x0, x1};
	view_data view{};
	view.game_ticks_elapsed = 1;
	const uint32_t seed = get_random_seed();
	build_particle_system_splashes(&view, &rows);
	// Splashes are only for show, so placing them must leave the synchronised seed alone.
	EXPECT_EQ(get_random_seed(), seed);
	EXPECT_EQ(group->current_number, 6); // 3 tries on each of the two water cells, all below full intensity
	for (const local_projectile_data *splash : particles_of(group_index))
	{
		// Turns the offset back into a map position, so the bounds below can be given in cells.
		const world_point3d at = {group->center.x + splash->offset.x, group->center.y + splash->offset.y, group->center.z + splash->offset.z};
		EXPECT_GE(at.x, 2 * WORLD_ONE);
		EXPECT_LT(at.x, 4 * WORLD_ONE);
		EXPECT_EQ(at.y >> WORLD_FRACTIONAL_BITS, 5);
		EXPECT_EQ(at.z, 77);
	}
	// Each call counts one elapsed tick. Three calls use up the waiting time without adding a
	// splash, and the fourth places another 6.
	build_particle_system_splashes(&view, &rows); // 3 ticks to wait
	build_particle_system_splashes(&view, &rows);
	build_particle_system_splashes(&view, &rows);
	EXPECT_EQ(group->current_number, 6);
	build_particle_system_splashes(&view, &rows);
	EXPECT_EQ(group->current_number, 12);
}

TEST_F(weather_test, wind_targets_draw_only_components_whose_delta_reaches_256)
{
	wind_definition wind = *get_default_wind_definition();
	wind.time_between_adjustments_lower_bound = 3;
	wind.time_between_adjustments_delta = 150;
	// Bounds and ranges are used in steps of 256: -655360 is -2560 steps and the range 1310720 is
	// 5120 steps. A range of 255 comes to 0 steps, so j has nothing to choose from.
	wind.velocity_lower_bound = {-655360, 1000, 0x12345};
	wind.velocity_delta = {1310720, 255, 0};
	const std::vector<packed_tag> tags = {wind_tag(WIND_TAG, wind), particle_system_tag(RAIN_TAG, even_rain())};
	start_map(tags, [](mesh_header &, mesh_data_contents &) {}, 2);
	const std::vector<uint16_t> draws = next_draws(2);
	const uint32_t two_draws = seed_after(2);
	initialize_wind_for_new_map(WIND_TAG);
	EXPECT_EQ(get_random_seed(), two_draws); // the countdown and i; j and k draw nothing
	const wind_definition *running = get_wind();
	ASSERT_NE(running, nullptr);
	// The countdown is drawn first and lies between 3 and 3 + (150 * 65535 >> 16) = 152.
	EXPECT_EQ(running->ticks_until_wind_changes, 3 + ((150 * draws[0]) >> 16));
	EXPECT_EQ(running->target_wind.i, ((-655360 >> 8) + ((5120 * int32_t(draws[1])) >> 16)) * 256);
	// 1000 >> 8 is 3, and 3 * 256 is 768.
	EXPECT_EQ(running->target_wind.j, 768); // the lower bound, its low 8 bits cleared
	EXPECT_EQ(running->target_wind.k, 0x12300);
	// At the start the wind already blows at its target; the limit on change per tick applies only
	// to later targets.
	EXPECT_EQ(running->velocity.i, running->target_wind.i);
	ASSERT_NE(get_wind_velocity(), nullptr);
}

TEST_F(weather_test, the_wind_turns_toward_each_new_target_by_its_adjustment_a_tick)
{
	wind_definition wind = *get_default_wind_definition();
	wind.time_between_adjustments_lower_bound = 10;
	// With no range the countdown draws nothing, so the first number drawn for a new target is the
	// one for i.
	wind.time_between_adjustments_delta = 0;
	wind.maximum_adjustment_per_tick = 50000;
	start_map({wind_tag(WIND_TAG, wind)}, [](mesh_header &, mesh_data_contents &) {}, 2);
	initialize_wind_for_new_map(WIND_TAG);
	const wind_definition *running = get_wind();
	ASSERT_NE(running, nullptr);
	const fixed_vector3d first = running->velocity;
	// Nine of the ten ticks, which leaves the countdown at 1 and the next update due to pick a new
	// target.
	for (int tick = 0; tick < 9; ++tick) update_wind();
	EXPECT_EQ(running->velocity.i, first.i); // at its target
	EXPECT_EQ(running->ticks_until_wind_changes, 1);

	const std::vector<uint16_t> draws = next_draws(2);
	// Repeats the calculation with the default definition's bounds, which this test leaves in
	// place.
	const fixed target_i = ((-655360 >> 8) + ((5120 * int32_t(draws[0])) >> 16)) * 256;
	update_wind(); // a new target, and the first step toward it
	EXPECT_EQ(running->ticks_until_wind_changes, 10);
	EXPECT_EQ(running->target_wind.i, target_i);
	const int64_t gap = int64_t(target_i) - first.i;
	// Holds the step within 50000 either way: a gap of 120000 gives 50000, a gap of -20000 is
	// closed at once.
	const int64_t step = gap > 50000 ? 50000 : gap < -50000 ? -50000 : gap;
	EXPECT_EQ(running->velocity.i, first.i + step);
	EXPECT_EQ(running->velocity.k, 0);
	// With the step already taken this makes 9 in all, and the countdown is still above 0, so the
	// target has not changed again.
	for (int tick = 0; tick < 8; ++tick) update_wind();
	const int64_t moved = int64_t(running->velocity.i) - first.i;
	// A gap of 120000 is closed in three steps of 50000, 50000 and 20000 and then held; one above
	// 450000 is still open after nine.
	EXPECT_EQ(moved, std::abs(gap) <= 9 * 50000 ? gap : (gap > 0 ? 9 * 50000 : -9 * 50000));
}

// A target's component is drawn only when its range is at least 256 (one
// step of the >> 8 scale): a range of 255 draws nothing, 256 draws once.
TEST_F(weather_test, a_wind_component_draws_only_when_its_range_reaches_256)
{
	wind_definition wind = *get_default_wind_definition();
	wind.time_between_adjustments_lower_bound = 10;
	wind.time_between_adjustments_delta = 0; // the countdown draws nothing
	wind.velocity_lower_bound = {0, 0, 0};
	// The range of 256 is a single step, so the value drawn for j is always its lower bound, yet
	// the draw still moves the generator. That makes the seed the thing to check, not the
	// velocity.
	wind.velocity_delta = {255, 256, 0};
	start_map({wind_tag(WIND_TAG, wind)}, [](mesh_header &, mesh_data_contents &) {}, 2);
	initialize_wind_for_new_map(WIND_TAG);
	ASSERT_NE(get_wind(), nullptr);
	for (int tick = 0; tick < 9; ++tick) update_wind();
	ASSERT_EQ(get_wind()->ticks_until_wind_changes, 1);
	const uint32_t expected = seed_after(1);
	update_wind(); // the next target: j alone is drawn
	EXPECT_EQ(get_wind()->ticks_until_wind_changes, 10);
	EXPECT_EQ(get_random_seed(), expected);
}

TEST_F(weather_test, maps_without_or_with_a_missing_wind_run_without_it)
{
	start_map({}, [](mesh_header &, mesh_data_contents &) {}, 2);
	// Both tags mean that the map has no wind, which is not an error.
	for (tag none : {NONE_TAG, tag(0)})
	{
		initialize_wind_for_new_map(none);
		EXPECT_EQ(get_wind_velocity(), nullptr);
		EXPECT_EQ(get_pending_error(), _error_none);
	}
	update_wind();
	// A tag that names a wind which cannot be found is different: it leaves an error pending and a
	// line in the log, though the map still runs without wind.
	initialize_wind_for_new_map(make_tag("lost"));
	EXPECT_EQ(get_wind_velocity(), nullptr);
	EXPECT_EQ(get_pending_error(), _error_data_missing);
	EXPECT_NE(log_text().find("wind definition missing."), std::string::npos);
	reset_error_state();
	initialize_particle_system_for_new_map(make_tag("lost"));
	EXPECT_EQ(get_particle_system(), nullptr);
	EXPECT_NE(log_text().find("particle system missing."), std::string::npos);
	const world_point2d point = {100, 100};
	EXPECT_EQ(particle_system_density(&point), 0);
	// Both calls have to return quietly with no system loaded, since the game makes them whatever
	// the map holds.
	update_particle_clock();
	update_particles(3);
}

TEST_F(weather_test, the_wind_pushes_particles_that_feel_it)
{
	wind_definition wind = *get_default_wind_definition();
	wind.velocity_lower_bound = {3 * FIXED_ONE, 0, 0};
	wind.velocity_delta = {0, 0, 0};
	local_physics_definition resting{};
	resting.type = _linear;
	local_physics_definition gas{};
	gas.type = _explosive_gas;
	// With this drag the gas takes on the wind's speed fully, so it covers the same 15 as the
	// linear one.
	gas.explosive_gas.drag = 256;
	const uint32_t still = _group_projectiles_does_not_animate_flag;
	particle_system_definition system = even_rain();
	system.velocity_lower_bound = {0, 0, -FIXED_ONE};
	system.velocity_delta = {0, 0, 0};
	system.state[_not_snowing].value_lower_bound = 65535;
	start_map({wind_tag(WIND_TAG, wind), particle_system_tag(RAIN_TAG, system), physics_tag(make_tag("rest"), resting), physics_tag(make_tag("gas "), gas),
		group_tag(make_tag("blow"), sprite_group(still | _group_projectiles_affected_by_wind_flag, 1, make_tag("rest"))),
		group_tag(make_tag("stay"), sprite_group(still, 1, make_tag("rest"))),
		group_tag(make_tag("puff"), sprite_group(still | _group_projectiles_affected_by_wind_flag, 1, make_tag("gas ")))},
		[](mesh_header &, mesh_data_contents &) {}, 2);
	initialize_wind_for_new_map(WIND_TAG);
	const world_point3d center = {9000, 9000, 1000};
	local_projectile_data *blown = particles_of(make_group(group_type(make_tag("blow")), center)).front();
	local_projectile_data *kept = particles_of(make_group(group_type(make_tag("stay")), center)).front();
	local_projectile_data *puff = particles_of(make_group(group_type(make_tag("puff")), center)).front();
	run_frame(5);
	// A wind of 3 per tick over 5 ticks gives 15. The middle group differs only in lacking the
	// wind flag and stays where it was.
	EXPECT_EQ(blown->offset.x, 15);
	EXPECT_EQ(kept->offset.x, 0);
	EXPECT_EQ(puff->offset.x, 15);

	dispose_particle_system_from_old_map();
	initialize_particle_system_for_new_map(RAIN_TAG);
	particle_data *drop = get_particle(0);
	ASSERT_NE(drop, nullptr);
	drop->position = {100, 100, 1000};
	update_particles(4);
	// Four ticks of wind at 3 move the drop from 100 to 112, while its own fall of 1 per tick
	// takes it from 1000 to 996.
	EXPECT_EQ(drop->position.x, 112);
	EXPECT_EQ(drop->position.z, 996);
}
