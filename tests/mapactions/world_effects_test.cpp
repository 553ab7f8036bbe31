// World effects and the scripted camera on maps the tag tool builds: the
// fade's colour, the weather's switches, mesh cells' terrain and killed
// state, and camera flights (a short 'time', facings half a circle apart, a
// flight of length 0, mode 2).
#include "map_script_test_support.h"

#include "game.h"
#include "map_action_parameters.h"
#include "map_actions.h"
#include "mesh.h"
#include "observer.h"
#include "services_shell.h"

namespace {

struct fade_call
{
	rgb_color color;
	int16_t duration, current;
};
std::vector<fade_call> fades;

const bool registered[] = {
	register_script("effects", R"([
		{"id": 1, "tag": "fade", "flags": ["initially_active", "no_initial_delay"], "parameters": [["dura", "integer", 30], ["colr", "integer", 65535, 70000]]},
		{"id": 2, "tag": "fade", "flags": ["initially_active", "no_initial_delay"],
		 "parameters": [["dura", "integer", 20], ["durs", "integer", 5], ["colr", "integer", 1, 70000, -3]]},
		{"id": 3, "tag": "part", "flags": ["initially_active", "no_initial_delay"], "parameters": [["swit", "flag"]]},
		{"id": 4, "tag": "part", "flags": ["initially_active", "no_initial_delay"]},
		{"id": 5, "tag": "mece", "flags": ["initially_active", "no_initial_delay"], "parameters": [["pnts", "world_point2d", [5120, 5120]], ["kill", "flag", 1]]},
		{"id": 6, "tag": "mece", "flags": ["initially_active"], "delay": [32, 0], "parameters": [["pnts", "world_point2d", [5120, 5120]], ["teco", "integer", 19]]}
	])"),
	register_script("flights", R"([
		{"id": 1, "tag": "obmo", "flags": ["initially_active", "no_initial_delay"],
		 "parameters": [["mode", "integer", 1], ["dest", "world_point2d", [9000, 9000]], ["faci", "angle", 32768], ["time", "fixed", 0.5]]},
		{"id": 2, "tag": "obmo", "flags": ["initially_active"], "delay": [64, 0],
		 "parameters": [["mode", "integer", 2]]}
	])"),
};

struct camera_view
{
	std::vector<uint32_t> flags;
	std::vector<observer_location> places;
	uint16_t cell_flags_at_1 = 0, cell_flags_at_40 = 0;
	int32_t part_results[2] = {-1, -1};
};
camera_view seen;


class world_effects_test : public map_script_test
{
protected:
	void SetUp() override
	{
		shell_services shell = {};
		shell.set_ingame_fade = [](const rgb_color *color, int16_t duration, int16_t current) { fades.push_back({*color, duration, current}); };
		register_shell_services(&shell);
		fades.clear();
		seen = camera_view{};
	}
};

} // namespace

TEST_F(world_effects_test, fades_weather_and_cells_change_as_asked)
{
	const script_run run = play("effects", 40, -1, [](int32_t time, void *) {
		if (time == 1)
		{
			seen.cell_flags_at_1 = get_mesh_cell(10, 10)->flags;
			for (int16_t id = 3; id <= 4; ++id)
			{
				const map_action *action = get_map_action_by_identifier(id);
				seen.part_results[id - 3] = action && (action->flags & _map_action_succeeded_flag) ? 1 : 0;
			}
		}
		if (time == 40) seen.cell_flags_at_40 = get_mesh_cell(10, 10)->flags;
	});
	ASSERT_EQ(run.status, 0) << run.output;
	ASSERT_GE(fades.size(), 2u);
	EXPECT_EQ(fades[0].color.red, 0) << "two colour elements: black";
	EXPECT_EQ(fades[0].duration, 30);
	EXPECT_EQ(fades[0].current, 30) << "'durs' defaults to 'dura'";
	EXPECT_EQ(fades[1].color.red, 1);
	EXPECT_EQ(fades[1].color.green, 65535) << "clamped";
	EXPECT_EQ(fades[1].color.blue, 0);
	EXPECT_EQ(fades[1].current, 5);
	EXPECT_EQ(seen.part_results[0], 1) << "'swit' alone succeeds";
	EXPECT_EQ(seen.part_results[1], 0) << "neither parameter: no success";
	EXPECT_TRUE(seen.cell_flags_at_1 & _mesh_cell_is_not_rendered_flag);
	EXPECT_EQ(seen.cell_flags_at_40 & 0xff, 0x33) << "'teco' 19 masked to 3, in both triangles";
	EXPECT_TRUE(seen.cell_flags_at_40 & _mesh_cell_is_not_rendered_flag) << "without 'kill' the killed state stays";
}

TEST_F(world_effects_test, a_short_flight_jumps_and_mode_2_hands_the_camera_on)
{
	const script_run run = play("flights", 70, -1, [](int32_t time, void *) {
		if (time > 4 && time != 66) return;
		seen.flags.push_back(get_camera_control_flags());
		observer_location location;
		get_observer_location(&location);
		seen.places.push_back(location);
	});
	ASSERT_EQ(run.status, 0) << run.output;
	ASSERT_GE(seen.places.size(), 4u);
	// 'time' 0.5 s (15 ticks) is shorter than the steps: one step, the start (t = 0) then the end (t = 1).
	EXPECT_EQ(seen.places[1].position.x, 9000);
	EXPECT_EQ(seen.places[1].position.y, 9000);
	EXPECT_EQ(seen.flags[1], 0u) << "control back after the step with t = 1";
	const uint16_t apart = uint16_t(32768 - seen.places[0].yaw);
	EXPECT_EQ(seen.places[1].yaw, apart == 0 || apart == 0x8000 ? seen.places[0].yaw : angle(32768))
		<< "the final facing, or the yaw as it was when the facings are equal or half a circle apart";
	EXPECT_EQ(seen.flags.back(), uint32_t(_camera_controlled_by_object_tracking_flag)) << "mode 2, no flight";
}
