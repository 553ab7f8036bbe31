// The camera on generated maps, with the millisecond clock and the input
// stepped by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "../foundation/definitions_test_support.h"
#include "definitions.h"
#include "game.h"
#include "game_version_access.h"
#include "markers.h"
#include "mesh.h"
#include "mesh_builder.h"
#include "new_game.h"
#include "observer.h"
#include "world_digest.h"

namespace
{

constexpr tag TEST_CONSTANTS_TAG = make_tag("test");
constexpr real CELL = 1.0f / 512.0f; // one world unit, in cells

uint32_t test_milliseconds = 0;
uint32_t test_millisecond_source(void)
{
	return test_milliseconds;
}

int16_t test_local_team = NONE;
int16_t test_team_players[4] = {0, 0, 0, 0};
bool test_everything_explored = true;

int16_t test_local_player_team_index(void)
{
	return test_local_team;
}

int16_t test_team_player_count(int16_t team)
{
	return team >= 0 && team < 4 ? test_team_players[team] : 0;
}

bool test_cell_was_clearly_seen(int16_t, int16_t)
{
	return test_everything_explored;
}

int32_t test_selection_starts = 0, test_selection_ends = 0;
void test_initialize_selection(void)
{
	++test_selection_starts;
}
void test_dispose_selection(void)
{
	++test_selection_ends;
}

// An observer marker (type 0) of a palette entry, and the entry's team.
struct test_marker
{
	int16_t team; // NONE: an entry without a team; -2: no entry at all
	int32_t x, y; // world units
	angle yaw;
};

// Each test opens a tag set holding the constants ('obpc' "test").
class observer_test : public tag_system_test
{
protected:
	void SetUp() override
	{
		tag_system_test::SetUp();
		if (HasFatalFailure()) return;
		std::string constants(OBSERVER_PHYSICS_CONSTANTS_SIZE, '\0');
		encode_observer_physics_constants(get_default_observer_physics_constants(), reinterpret_cast<uint8_t *>(constants.data()));
		open_tags({{make_tag("obpc"), TEST_CONSTANTS_TAG, "test constants", 1, constants}});
		static bool started = false;
		if (!started)
		{
			initialize_world();
			ASSERT_TRUE(build_precalculated_normal_table());
			ASSERT_TRUE(initialize_game_data());
			initialize_markers();
			initialize_observer();
			static const observer_unit_hooks hooks = {nullptr, test_initialize_selection, test_dispose_selection,
				test_local_player_team_index, test_team_player_count, test_cell_was_clearly_seen};
			register_observer_unit_hooks(&hooks);
			started = true;
		}
		set_current_game_play_version(1800);
		set_observer_millisecond_source(test_millisecond_source);
		test_milliseconds = 1000;
		test_local_team = NONE;
		std::fill(std::begin(test_team_players), std::end(test_team_players), int16_t(0));
		test_everything_explored = true;
		game->flags = 0;
		game->type = _game_type_local;
		game->game_time = 0;
		game->game_ticks_since_last_frame = 0;
	}

	void TearDown() override
	{
		dispose_observer_from_old_map();
		dispose_mesh_from_old_map();
		set_observer_millisecond_source(nullptr);
		tag_system_test::TearDown();
	}

	// A flat map of 2 x 2 submeshes (64 cells a side) with the given margins
	// (left, right, top, bottom in cells), mesh flags and observer markers;
	// `shape` may change the cells. Then the observer's map start.
	template <typename shape_proc>
	bool start_map(rectangle2d margins, uint32_t flags, const std::vector<test_marker> &markers, shape_proc shape)
	{
		mesh_header header;
		mesh_data_contents contents;
		new_mesh_contents(2, 2, &header, &contents);
		header.edge_of_mesh_buffer_zones = margins;
		header.flags |= flags;
		int16_t palette_index = 0;
		for (const test_marker &m : markers)
		{
			marker_data marker{};
			marker.type = _marker_team;
			marker.location.position = {m.x, m.y, 0};
			marker.location.yaw = m.yaw;
			marker.data_index = NONE;
			if (m.team == -2)
			{
				marker.palette_index = 99;
			}
			else
			{
				marker_palette_entry entry{};
				entry.type = _marker_team;
				entry.tag = NONE_TAG;
				entry.team_index = m.team;
				entry.tag_index = NONE;
				contents.palette.push_back(entry);
				marker.palette_index = palette_index++;
			}
			contents.markers.push_back(marker);
		}
		shape(contents);
		if (!finish_mesh(&header, &contents))
		{
			ADD_FAILURE() << "the map does not install: " << log_text();
			return false;
		}

		dispose_definitions_from_old_map(get_observer_physics_constants_definitions());
		const bool started = initialize_observer_for_new_map(TEST_CONSTANTS_TAG);
		if (!started) ADD_FAILURE() << log_text();
		return started;
	}

	bool start_map(rectangle2d margins = {0, 0, 0, 0}, uint32_t flags = 0, const std::vector<test_marker> &markers = {})
	{
		return start_map(margins, flags, markers, [](mesh_data_contents &) {});
	}

	const observer_data *camera() { return get_observer_data(); }
	real x() { return camera()->physics.location.position.x; }
	real y() { return camera()->physics.location.position.y; }

	// One frame: the actions of the frame, then the physics after `milliseconds`.
	void frame(uint32_t milliseconds, std::initializer_list<int32_t> held = {})
	{
		action_data action{};
		for (int32_t bit : held) set_action_flag(&action, bit);
		update_observer_physics_variables_for_action(held.size() ? &action : nullptr);
		test_milliseconds += milliseconds;
		update_observer_physics_variables();
	}

	void full_axes() { set_observer_axis_values(1, 1, 1, 1, 1); }

	void place(real cell_x, real cell_y, angle yaw)
	{
		const observer_location location = {{int32_t(cell_x * 512), int32_t(cell_y * 512)}, yaw};
		const fixed zoom = 0;
		set_actual_observer_location_and_zoom(&location, &zoom);
	}

	view_data view()
	{
		view_data v{};
		build_observer_view(&v, 0, 640, 480);
		return v;
	}
};

} // namespace

// The start: the local team's marker wherever it lies; without a local
// team the first team with players, else the first marker of any team;
// markers without a team or without a palette entry never count.
TEST_F(observer_test, map_start_takes_the_right_marker)
{
	const int32_t centre = 64 * 256;
	struct
	{
		const char *name;
		int16_t local_team;
		std::vector<int16_t> players;
		std::vector<test_marker> markers;
		int32_t x, y;
		angle yaw;
	} cases[] = {
		{"no marker: the centre along +x", NONE, {}, {}, centre, centre, 0},
		{"only markers without a team", 1, {1, 1}, {{NONE, 5000, 6000, 100}, {-2, 7000, 8000, 200}}, centre, centre, 0},
		{"the local team's, though it comes second", 1, {1, 1}, {{0, 5000, 6000, 100}, {1, 7000, 8000, 200}}, 7000, 8000, 200},
		{"no local team: the first team with players", NONE, {0, 0, 2}, {{0, 5000, 6000, 100}, {2, 9000, 9500, 300}, {1, 7000, 8000, 200}}, 9000, 9500, 300},
		{"no team with players: the first of any team", NONE, {}, {{NONE, 1000, 1000, 1}, {3, 5000, 6000, 100}, {2, 7000, 8000, 200}}, 5000, 6000, 100},
	};
	for (const auto &c : cases)
	{
		test_local_team = c.local_team;
		for (size_t i = 0; i < c.players.size(); ++i) test_team_players[i] = c.players[i];
		ASSERT_TRUE(start_map({0, 0, 0, 0}, 0, c.markers)) << c.name << log_text();
		observer_location location;
		get_observer_location(&location);
		EXPECT_EQ(location.position.x, c.x) << c.name;
		EXPECT_EQ(location.position.y, c.y) << c.name;
		EXPECT_NEAR(double(location.yaw), double(c.yaw), 1.0) << c.name; // radians truncated back to an angle
		EXPECT_EQ(camera()->flags, uint32_t(_observer_filtering_flag | _observer_bounded_flag)) << c.name;
		EXPECT_FLOAT_EQ(camera()->physics.location.position.z, 8.0f) << c.name;
		EXPECT_NEAR(double(view().location.pitch), double(DEFAULT_PITCH_ANGLE), 1.0) << c.name;
		std::fill(std::begin(test_team_players), std::end(test_team_players), int16_t(0));
	}
}

TEST_F(observer_test, missing_constants_fail_the_map_start_and_the_selection_follows_the_map)
{
	const int32_t starts = test_selection_starts, ends = test_selection_ends;
	ASSERT_TRUE(start_map());
	EXPECT_EQ(test_selection_starts, starts + 1);
	dispose_observer_from_old_map();
	EXPECT_EQ(test_selection_ends, ends + 1);
	EXPECT_EQ(get_observer_physics_constants_definitions()->count, NONE) << "the map end empties the constants";

	EXPECT_FALSE(initialize_observer_for_new_map(make_tag("none")));
	EXPECT_EQ(get_pending_error(), _error_data_missing);
	EXPECT_NE(log_text().find("observer physics constants missing."), std::string::npos);
	EXPECT_EQ(test_selection_starts, starts + 1) << "no selection without a map";
}

// Holding a move key accelerates by 4/512 cell a tick up to 42/512; letting
// go slows by the same steps to exactly 0, never past it. The axis scales
// the top speed.
TEST_F(observer_test, input_ramps)
{
	ASSERT_TRUE(start_map());
	full_axes();
	auto velocity = [&] { return camera()->physics.parallel_velocity.velocity; };
	std::vector<real> up, down;
	for (int i = 0; i < 12; ++i)
	{
		action_data action{};
		set_action_flag(&action, _move_forward_bit);
		update_observer_physics_variables_for_action(&action);
		up.push_back(velocity() * 512);
	}
	for (int i = 0; i < 12; ++i)
	{
		update_observer_physics_variables_for_action(nullptr);
		down.push_back(velocity() * 512);
	}
	const std::vector<real> expected_up = {4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 42, 42};
	const std::vector<real> expected_down = {38, 34, 30, 26, 22, 18, 14, 10, 6, 2, 0, 0};
	for (size_t i = 0; i < up.size(); ++i) EXPECT_NEAR(up[i], expected_up[i], 1e-3) << i;
	for (size_t i = 0; i < down.size(); ++i) EXPECT_NEAR(down[i], expected_down[i], 1e-3) << i;
	EXPECT_EQ(velocity(), 0.0f);

	// Both keys at once decay; backward mirrors forward; half an axis halves the top speed.
	action_data both{};
	set_action_flag(&both, _move_forward_bit);
	set_action_flag(&both, _move_backward_bit);
	update_observer_physics_variables_for_action(&both);
	EXPECT_EQ(velocity(), 0.0f);
	set_observer_axis_values(1, 0.5f, 1, 1, 1);
	action_data back{};
	set_action_flag(&back, _move_backward_bit);
	for (int i = 0; i < 12; ++i) update_observer_physics_variables_for_action(&back);
	EXPECT_NEAR(velocity() * 512, -21, 1e-3);
}

// Driven toward the east edge, the camera stops on the limit and never
// passes it; the limit is the margin looking at the edge, and recedes
// toward 4 cells as the camera looks away (its focus lies ahead).
TEST_F(observer_test, edge_limits_by_yaw)
{
	struct
	{
		const char *name;
		angle yaw;
		int32_t key;
		real limit;
	} cases[] = {
		{"looking at the edge", 0, _move_forward_bit, 63 - 20.0f},
		{"looking along it", QUARTER_CIRCLE, _move_right_bit, 63 - (20 - 12.25f)},
		{"looking away", HALF_CIRCLE, _move_backward_bit, 63 - 4.0f},
	};
	for (const auto &c : cases)
	{
		ASSERT_TRUE(start_map({20, 20, 20, 20}));
		full_axes();
		place(32, 32, c.yaw);
		real farthest = 0;
		for (int i = 0; i < 400; ++i)
		{
			frame(100, {c.key});
			farthest = std::max(farthest, x());
			ASSERT_LE(x(), c.limit + 1e-4f) << c.name << " frame " << i;
		}
		EXPECT_NEAR(farthest, c.limit, 1e-3) << c.name;
	}

	// A camera already beyond a limit (it turned toward the edge) is put on it.
	ASSERT_TRUE(start_map({20, 20, 20, 20}));
	place(60, 32, 0);
	frame(100);
	EXPECT_FLOAT_EQ(x(), 43.0f);

	// Unbounded, nothing stops it short of the mesh.
	set_observer_bounded_status(false);
	full_axes();
	for (int i = 0; i < 60; ++i) frame(100, {_move_forward_bit});
	EXPECT_GT(x(), 50.0f);
}

// Within a cell of a limit, a step toward it shrinks with the distance left;
// a step away does not.
TEST_F(observer_test, slow_band)
{
	ASSERT_TRUE(start_map({20, 20, 20, 20}));
	full_axes();
	action_data forward{};
	set_action_flag(&forward, _move_forward_bit);
	for (int i = 0; i < 11; ++i) update_observer_physics_variables_for_action(&forward);
	ASSERT_NEAR(camera()->physics.parallel_velocity.velocity, 42 * CELL, 1e-6);

	place(42.5f, 32, 0); // half a cell short of the limit at 43
	for (int i = 0; i < 11; ++i) update_observer_physics_variables_for_action(&forward);
	frame(100, {_move_forward_bit}); // three ticks
	EXPECT_NEAR(x(), 42.5f + 3 * 42 * CELL * 0.5f, 1e-4);

	place(42.5f, 32, HALF_CIRCLE); // moving away from it
	for (int i = 0; i < 11; ++i) update_observer_physics_variables_for_action(&forward);
	frame(100, {_move_forward_bit});
	EXPECT_NEAR(x(), 42.5f - 3 * 42 * CELL, 1e-4);
}

// Real time drives the motion; a frame after a long pause counts 30 ticks
// at most, and the filtering flag follows whether the camera moves.
TEST_F(observer_test, elapsed_time_is_capped_and_filtering_follows_motion)
{
	ASSERT_TRUE(start_map());
	full_axes();
	place(10, 32, 0);
	action_data forward{};
	set_action_flag(&forward, _move_forward_bit);
	for (int i = 0; i < 11; ++i) update_observer_physics_variables_for_action(&forward);
	test_milliseconds += 10000;
	update_observer_physics_variables();
	EXPECT_NEAR(x(), 10 + 30 * 42 * CELL, 1e-4);
	EXPECT_FALSE(camera()->flags & _observer_filtering_flag);

	for (int i = 0; i < 12; ++i) update_observer_physics_variables_for_action(nullptr);
	frame(100);
	EXPECT_TRUE(camera()->flags & _observer_filtering_flag);

	// The millisecond clock may wrap between two frames.
	place(10, 32, 0);
	for (int i = 0; i < 11; ++i) update_observer_physics_variables_for_action(&forward);
	test_milliseconds = 0xffffffffu - 49;
	update_observer_physics_variables();
	const real before = x();
	test_milliseconds += 100; // wraps
	update_observer_physics_variables();
	EXPECT_NEAR(x(), before + 3 * 42 * CELL, 1e-4);
}

// Zoom stops at +-65535/65536 with its velocity dropped; a zoomed-out
// camera looks more steeply.
TEST_F(observer_test, zoom_limits_and_the_zoomed_out_pitch)
{
	ASSERT_TRUE(start_map());
	full_axes();
	for (int i = 0; i < 40; ++i) frame(100, {_zoom_in_bit});
	EXPECT_EQ(get_observer_zoom_factor(), 65535);
	frame(100);
	EXPECT_EQ(get_observer_zoom_factor(), 65535);
	for (int i = 0; i < 60; ++i) frame(100, {_zoom_out_bit});
	EXPECT_EQ(get_observer_zoom_factor(), -65535);
	EXPECT_EQ(camera()->physics.zoom_velocity.velocity, 0.0f);

	set_observer_zoom_factor(-FIXED_ONE / 2);
	const angle pitch = view().location.pitch;
	EXPECT_NEAR(double(pitch), double(DEFAULT_PITCH_ANGLE) - 1638 / 2.0, 1.0);
	set_observer_zoom_factor(FIXED_ONE / 2);
	EXPECT_NEAR(double(view().location.pitch), double(DEFAULT_PITCH_ANGLE), 1.0);

	alter_zoom_factor(true, FIXED_ONE);
	EXPECT_EQ(get_observer_zoom_factor(), 65535);
}

// Terrain following takes the weighted maximum of the 13 x 13 window around
// the focus: a single raised cell 6 cells away counts with its Gaussian
// weight (an average would all but hide it); at the mesh's edge the window
// shifts inward.
TEST_F(observer_test, terrain_following_over_a_hill)
{
	const int16_t hill = 4096;
	const real weight = real(std::exp(-36.0 / 32.0)); // six cells along one axis
	const real corner_weight = real(std::exp(-72.0 / 32.0)); // six along both
	ASSERT_TRUE(start_map({0, 0, 0, 0}, _mesh_has_terrain_following_camera_flag, {}, [&](mesh_data_contents &contents) {
		contents.cells[size_t(40 + 32 * 64)].height = hill;
		contents.cells[size_t(12 + 0 * 64)].height = hill;
	}));
	struct
	{
		const char *name;
		real focus_x, focus_y;
		real ground;
	} cases[] = {
		{"flat, far from the hill", 20, 50, 0},
		{"six cells from the hill", 34, 32, hill * weight},
		{"on the hill", 40, 32, hill},
		// The window 0..12 on both axes, centred on (6, 6): the hill at (12, 0)
		// lies in it (a window centred on the corner would miss it).
		{"at the mesh corner, the window shifted", 0, 0, hill * corner_weight},
	};
	for (const auto &c : cases)
	{
		set_observer_bounded_status(false);
		place(c.focus_x - 12.25f, c.focus_y, 0);
		const view_data v = view();
		EXPECT_NEAR(v.location.position.z, c.ground + 4096, 2) << c.name;
	}
}

// The placement search turns the camera until its point, 12.25 cells back
// from the focus, lies inside the buffer zones; when none does, the camera
// stands on the clamped point and looks at it.
TEST_F(observer_test, placement_search)
{
	ASSERT_TRUE(start_map({8, 8, 8, 8}));
	set_observer_zoom_factor(FIXED_ONE / 2);
	const observer_location corner = {{2 * 512, 2 * 512}, 0};
	set_observer_location(&corner);
	observer_location placed;
	get_observer_location(&placed);
	EXPECT_NEAR(double(placed.yaw), double(65536 - 11 * 2048), 1.0) << "the first candidate that fits, yaw - 2048 before yaw + 2048";
	EXPECT_GE(placed.position.x >> 9, 8);
	EXPECT_GE(placed.position.y >> 9, 8);
	const world_point2d focus = corner.position;
	EXPECT_NEAR(distance2d(&focus, &placed.position), DISTANCE_TO_FOCUS_OF_ATTENTION, 4);
	EXPECT_EQ(get_observer_zoom_factor(), 0) << "a zoomed-in camera returns to 0";

	ASSERT_TRUE(start_map({28, 28, 28, 28}));
	set_observer_zoom_factor(-FIXED_ONE / 2);
	const observer_location west = {{10 * 512, 32 * 512}, 0};
	set_observer_location(&west);
	get_observer_location(&placed);
	EXPECT_EQ(placed.position.x, 28 * 512);
	EXPECT_EQ(placed.position.y, 32 * 512);
	EXPECT_NEAR(double(placed.yaw), double(HALF_CIRCLE), 1.0);
	EXPECT_EQ(get_observer_zoom_factor(), -FIXED_ONE / 2) << "a zoomed-out camera keeps its zoom";
}

// An explosion fades linearly over its duration; an earthquake rises to its
// amount at half its duration and falls back; both end by themselves. A
// type of neither kind only logs.
TEST_F(observer_test, shakes)
{
	ASSERT_TRUE(start_map());
	place(32, 32, 0);
	const world_point3d rest = view().location.position;
	// The amplitude is the largest displacement seen: each axis moves by
	// [-d, 0), so over many views the least offset is -d.
	auto amplitude_at = [&](int32_t elapsed) {
		game->game_time = 1000 + elapsed;
		int32_t least = 0;
		for (int i = 0; i < 2000; ++i)
		{
			const world_point3d p = view().location.position;
			for (int32_t offset : {p.x - rest.x, p.y - rest.y, p.z - rest.z})
			{
				EXPECT_LE(offset, 0);
				least = std::min(least, offset);
			}
		}
		return -least;
	};

	game->game_time = 1000;
	set_observer_shaking(_camera_shaking_explosion, -1, -1);
	EXPECT_EQ(camera()->shake_amount, DEFAULT_SHAKE_AMOUNT_EXPLOSION);
	EXPECT_EQ(amplitude_at(0), 128);
	EXPECT_EQ(amplitude_at(30), 96);
	EXPECT_EQ(amplitude_at(90), 32);
	EXPECT_EQ(amplitude_at(120), 0);
	EXPECT_TRUE(camera()->flags & _observer_shaking_flag);
	amplitude_at(121);
	EXPECT_FALSE(camera()->flags & _observer_shaking_flag) << "the shake ends after its duration";

	game->game_time = 1000;
	set_observer_shaking(NONE, -1, -1);
	EXPECT_EQ(camera()->shake_type, _camera_shaking_earthquake);
	EXPECT_EQ(amplitude_at(0), 0);
	EXPECT_EQ(amplitude_at(60), 128);
	EXPECT_EQ(amplitude_at(120), 256);
	EXPECT_EQ(amplitude_at(180), 128);

	game->game_time = 1000;
	set_observer_shaking(7, 200, 100);
	EXPECT_EQ(amplitude_at(50), 0);
	EXPECT_NE(log_text().find("halt"), std::string::npos);
}

// Looking at a point from a direction: the camera stands back along the
// direction by its height over the slope of its pitch and faces the point.
TEST_F(observer_test, focus_on_a_point)
{
	ASSERT_TRUE(start_map());
	place(10, 10, 0);
	view(); // the pitch of the last view
	set_observer_focus({32 * 512, 32 * 512, 0}, QUARTER_CIRCLE);
	const real pitch = real(DEFAULT_PITCH_ANGLE) * real(2 * M_PI / 65536);
	const real b = 8.0f / std::tan(real(2 * M_PI) - pitch);
	EXPECT_NEAR(x(), 32, 1e-3);
	EXPECT_NEAR(y(), 32 + b, 2e-2);
	observer_location location;
	get_observer_location(&location);
	EXPECT_NEAR(double(location.yaw), double(THREE_QUARTER_CIRCLE), 1.0);
}

TEST_F(observer_test, listener_and_limited_visibility)
{
	game->flags = _game_is_disabled_flag;
	EXPECT_EQ(sound_listener_proc(), nullptr);
	game->flags = 0;

	ASSERT_TRUE(start_map({0, 0, 0, 0}, _mesh_has_limited_terrain_visibility_flag));
	place(20, 20, 0);
	const world_location3d *listener = sound_listener_proc();
	ASSERT_NE(listener, nullptr);
	EXPECT_EQ(listener->position.x, 20 * 512 + LISTENER_LOCATION_TRANSLATION);
	EXPECT_EQ(listener->position.y, 20 * 512);

	// Nothing explored: every step would show only unknown ground.
	full_axes();
	test_everything_explored = false;
	for (int i = 0; i < 5; ++i) frame(100, {_move_forward_bit});
	EXPECT_FLOAT_EQ(x(), 20.0f);
	test_everything_explored = true;
	frame(100, {_move_forward_bit});
	EXPECT_GT(x(), 20.0f);
}

// The camera is local: moving, zooming and shaking it leaves the world's
// digest as it was.
TEST_F(observer_test, the_camera_is_not_in_the_digest)
{
	ASSERT_TRUE(start_map());
	const uint64_t before = compute_world_digest();
	full_axes();
	for (int i = 0; i < 20; ++i) frame(100, {_move_forward_bit, _orbit_left_bit, _zoom_in_bit});
	set_observer_shaking(_camera_shaking_earthquake, -1, -1);
	view();
	EXPECT_EQ(compute_world_digest(), before);
}

TEST_F(observer_test, constants_codec)
{
	uint8_t bytes[OBSERVER_PHYSICS_CONSTANTS_SIZE];
	encode_observer_physics_constants(get_default_observer_physics_constants(), bytes);
	EXPECT_EQ(load_be32(bytes + 0), 42u) << "parallel, negative half, maximum velocity";
	EXPECT_EQ(load_be32(bytes + 3 * 24 + 12 + 4), 78u) << "orbit, positive half, acceleration";
	EXPECT_EQ(load_be32(bytes + 6 * 24 + 20), 1560u) << "zoom, positive half, deceleration";
	for (int i = 168; i < OBSERVER_PHYSICS_CONSTANTS_SIZE; ++i) EXPECT_EQ(bytes[i], 0) << i;
	observer_physics_constants decoded;
	decode_observer_physics_constants(bytes, &decoded);
	EXPECT_EQ(decoded.zoom_velocity.positive.maximum_velocity, 10922);
	EXPECT_EQ(decoded.pitch_velocity.negative.deceleration, 34);
	EXPECT_EQ(get_observer_physics_constants_tag_header_user_data(), NONE);
}
