// World effects and the scripted camera on maps the tag tool builds: the
// fade's colour, the weather's switches, mesh cells' terrain and killed
// state, camera flights (a short 'time', facings half a circle apart, a
// flight of length 0, mode 2), a sound for its owner either side of 1510,
// and a local projectile group turned on twice.
#include "map_script_test_support.h"

#include "game.h"
#include "map_action_parameters.h"
#include "map_actions.h"
#include "mesh.h"
#include "observer.h"
#include "local_projectile_groups.h"
#include "markers.h"
#include "monsters.h"
#include "objects.h"
#include "projectiles.h"
#include "services_shell.h"
#include "services_sound.h"

namespace {

// The colour is held by value because the hook is handed only a pointer to it. `current` is where
// the 'durs' parameter arrives.
struct fade_call
{
	rgb_color color;
	int16_t duration, current;
};
// In the order of the calls, so the fade of action 1 is entry 0 and that of action 2 is entry 1.
std::vector<fade_call> fades;

// Both pieces open with a comma because they are appended to entries already in the map's lists.
// The marker refers to this palette entry by index, and its identifier 9 is the one the 'ligh'
// action names in 'soun'.
const char *const bolt_palette = R"(, {"type": "sound_source", "tag": "strm"})";
const char *const bolt_marker = R"(, {"type": "sound_source", "palette_index": 0, "position": [10, 10], "identifier": 9})";

// Only the radius varies, so the two bolt maps differ in nothing else. Both units are subjects,
// which leaves the choice between them to the handler.
std::string bolt_script(int32_t radius)
{
	return R"([{"id": 1, "tag": "ligh", "flags": ["initially_active"], "delay": [4, 0],
		"parameters": [["subj", "monster_identifier", 1000, 1001], ["soun", "sound_source_identifier", 9], ["radi", "world_distance", )" +
		std::to_string(radius) + R"(], ["proj", "projectile_tag", "arrw"]]}])";
}

// The scripts are registered as this array is initialised, before the tests run. In 'effects', the
// point (5120, 5120) is 10 * 512 on each axis and so falls in cell (10, 10), the one the test
// reads. Action 5 kills that cell at the start and action 6 sets its terrain only after 32 ticks,
// so one look at 1 and one at 40 can tell the two changes apart.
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
	// An own unit's sound, told to its owner (above 1510) or played at the
	// unit (1510 and below, 'over' keeping a unit under the player's control).
	register_script("owner sound", R"([
		{"id": 1, "tag": "soun", "flags": ["initially_active"], "delay": [4, 0],
		 "parameters": [["subj", "monster_identifier", 1000], ["soun", "sound_tag", "swsl"], ["ownr", "flag"], ["over", "flag"]]}
	])", {{0, 10, 10, 1000}, {1, 28, 28, 1001}}),
	// A hidden smoke marker turned on twice: one group.
	register_script_with("smoke on twice", R"([
		{"id": 1, "tag": "lpgr", "flags": ["initially_active", "no_initial_delay"],
		 "parameters": [["grou", "local_projectile_group_identifier", 7], ["__on", "flag"]]},
		{"id": 2, "tag": "lpgr", "flags": ["initially_active"], "delay": [4, 0],
		 "parameters": [["grou", "local_projectile_group_identifier", 7], ["__on", "flag"]]}
	])", {{0, 10, 10, 1000}, {1, 28, 28, 1001}}, R"(, {"type": "local_projectile_group", "tag": "smof"})",
		R"(, {"type": "local_projectile_group", "palette_index": 0, "position": [12, 12], "identifier": 7, "flags": ["is_invisible"]})"),
	// A bolt from the sound source at (10, 10) toward the nearest subject
	// strictly within 'radi': the own unit 2 cells away, the enemy far off.
	register_script_with("bolt out of reach", bolt_script(1024), {{0, 10, 12, 1000}, {1, 28, 28, 1001}}, bolt_palette, bolt_marker),
	register_script_with("bolt in reach", bolt_script(1025), {{0, 10, 12, 1000}, {1, 28, 28, 1001}}, bolt_palette, bolt_marker),
	register_script("flights", R"([
		{"id": 1, "tag": "obmo", "flags": ["initially_active", "no_initial_delay"],
		 "parameters": [["mode", "integer", 1], ["dest", "world_point2d", [9000, 9000]], ["faci", "angle", 32768], ["time", "fixed", 0.5]]},
		{"id": 2, "tag": "obmo", "flags": ["initially_active"], "delay": [64, 0],
		 "parameters": [["mode", "integer", 2]]}
	])"),
};

// `flags` and `places` are filled together, one entry each per sampled tick, so the same index
// means the same moment in both.
struct camera_view
{
	std::vector<uint32_t> flags;
	std::vector<observer_location> places;
	uint16_t cell_flags_at_1 = 0, cell_flags_at_40 = 0;
	// -1 means the action was never looked at, as distinct from 0, looked at and not succeeded.
	int32_t part_results[2] = {-1, -1};
};
camera_view seen;

struct sound_call
{
	int32_t time, sound, source;
};
std::vector<sound_call> sounds;
// Shared between the tick callback and the sound hook, neither of which can capture a test's
// locals. The callback keeps `watched_time` current so that the hook, which is told no time, can
// stamp its sounds.
int32_t watched_time = 0, unit_object = NONE, action_time = NONE;


class world_effects_test : public map_script_test
{
protected:
	// The fade hook copies the colour out of its pointer during the call. Fades and camera samples
	// are at file scope and are cleared here, so each test starts without those of the one before.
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
			// Actions 3 and 4 land in results 0 and 1. An action that cannot be found counts as
			// not succeeded.
			for (int16_t id = 3; id <= 4; ++id)
			{
				const map_action *action = get_map_action_by_identifier(id);
				seen.part_results[id - 3] = action && (action->flags & _map_action_succeeded_flag) ? 1 : 0;
			}
		}
		if (time == 40) seen.cell_flags_at_40 = get_mesh_cell(10, 10)->flags;
	});
	ASSERT_EQ(run.status, 0) << run.output;
	// Asserted before the entries are indexed; further fades would not disturb the checks, which
	// look only at the first two.
	ASSERT_GE(fades.size(), 2u);
	EXPECT_EQ(fades[0].color.red, 0) << "two colour elements: black";
	EXPECT_EQ(fades[0].duration, 30);
	EXPECT_EQ(fades[0].current, 30) << "'durs' defaults to 'dura'";
	// Three elements make a colour, each limited to 0 to 65535: 1 stays, 70000 becomes 65535 and
	// -3 becomes 0.
	EXPECT_EQ(fades[1].color.red, 1);
	EXPECT_EQ(fades[1].color.green, 65535) << "clamped";
	EXPECT_EQ(fades[1].color.blue, 0);
	EXPECT_EQ(fades[1].current, 5);
	EXPECT_EQ(seen.part_results[0], 1) << "'swit' alone succeeds";
	EXPECT_EQ(seen.part_results[1], 0) << "neither parameter: no success";
	EXPECT_TRUE(seen.cell_flags_at_1 & _mesh_cell_is_not_rendered_flag);
	// The low byte holds one terrain value of four bits for each triangle. 19 is 0x13, its low
	// four bits are 3, and 3 in both halves makes 0x33.
	EXPECT_EQ(seen.cell_flags_at_40 & 0xff, 0x33) << "'teco' 19 masked to 3, in both triangles";
	EXPECT_TRUE(seen.cell_flags_at_40 & _mesh_cell_is_not_rendered_flag) << "without 'kill' the killed state stays";
}

TEST_F(world_effects_test, a_short_flight_jumps_and_mode_2_hands_the_camera_on)
{
	const script_run run = play("flights", 70, -1, [](int32_t time, void *) {
		// Samples the first ticks, in which the short flight takes place, and then only tick 66,
		// just after the second action's delay of 64. The last sample is therefore the one that
		// shows mode 2.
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
	// The subtraction wraps in 16 bits like the angle itself, so a half circle is 0x8000 whichever
	// side it is taken from. A starting yaw of 0 gives 0x8000 and the yaw is expected unchanged;
	// 49152 gives 49152, and the final facing is expected.
	const uint16_t apart = uint16_t(32768 - seen.places[0].yaw);
	EXPECT_EQ(seen.places[1].yaw, apart == 0 || apart == 0x8000 ? seen.places[0].yaw : angle(32768))
		<< "the final facing, or the yaw as it was when the facings are equal or half a circle apart";
	EXPECT_EQ(seen.flags.back(), uint32_t(_camera_controlled_by_object_tracking_flag)) << "mode 2, no flight";
}

TEST_F(world_effects_test, a_sound_for_the_owner_is_told_to_the_owner_above_1510_and_played_at_the_unit_at_1510)
{
	// 1510 and 1511 stand on either side of the change, so moving the limit by one version in
	// either direction fails a case.
	const struct
	{
		int32_t version;
		bool at_the_unit;
	} cases[] = {{1510, true}, {1511, false}, {1700, false}};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.version);
		// The same script is played three times, so sounds and times left from the previous
		// version have to go first.
		sounds.clear();
		unit_object = NONE;
		action_time = NONE;
		const script_run run = play("owner sound", 40, c.version, [](int32_t time, void *) {
			watched_time = time;
			const map_action *action = get_map_action_by_identifier(1);
			// Keeps the first tick in which the action is seen as succeeded; later ticks still see
			// the flag but do not move the time.
			if (action && (action->flags & _map_action_succeeded_flag) && action_time == NONE) action_time = time;
			if (time != 1) return;
			// After the runner's start-up registered the sound subsystem.
			sound_services capture = {};
			capture.play_sound_with_flags = [](int32_t sound, int32_t source, const world_location3d *, int32_t, uint32_t) {
				// A sound made after the callback at time t belongs to the tick whose result the
				// next callback sees at t + 1. With the 1 added, a sound made after the callback
				// at 4 is stamped 5, the same time at which the action is then seen to have
				// succeeded.
				sounds.push_back({watched_time + 1, sound, source});
			};
			register_sound_services(&capture);
			// Unit index 0 is the map's first unit, 1000, the subject of the action. A sound names
			// its source by object and not by unit, so the object index is kept.
			if (const monster_data *monster = try_get_monster_data(0)) unit_object = monster->object_index;
		});
		ASSERT_EQ(run.status, 0) << run.output;
		ASSERT_NE(unit_object, NONE);
		ASSERT_NE(action_time, NONE) << "the action ran";
		// Sounds from other ticks are left out, and exactly one must remain in the action's own
		// tick, so playing it both for the owner and at the unit would fail.
		std::vector<sound_call> played;
		for (const sound_call &call : sounds)
			if (call.time == action_time) played.push_back(call);
		ASSERT_EQ(played.size(), 1u);
		EXPECT_NE(played[0].sound, NONE);
		EXPECT_EQ(played[0].source, c.at_the_unit ? unit_object : NONE);
	}
}

// Group and count are taken after each of the two actions, because an equal index alone would not
// show that a second, unattached group had been made.
struct smoke_view
{
	int32_t second_time = NONE;
	int16_t group_after_first = NONE, group_after_second = NONE;
	int32_t groups_after_first = 0, groups_after_second = 0;
	bool visible_after_first = false;
};
smoke_view smoke;

// A slot counts as live when the lookup returns a group; each comparison adds 0 or 1.
int32_t live_local_groups(void)
{
	int32_t count = 0;
	for (int16_t index = 0; index < MAXIMUM_LOCAL_PROJECTILE_GROUPS_PER_MAP; ++index) count += get_local_projectile_group(index) != nullptr;
	return count;
}

// '__on' makes a group only for a marker that has none: turned on a second
// time, the marker keeps its group and no other is made.
TEST_F(world_effects_test, a_group_turned_on_twice_is_made_once)
{
	local_effects = true;
	smoke = smoke_view{};
	const script_run run = play("smoke on twice", 40, -1, [](int32_t time, void *) {
		const marker_data *marker = get_marker_by_identifier(_marker_local_projectile_group, 7);
		if (!marker) return;
		if (time == 1)
		{
			smoke.group_after_first = marker->data_index;
			smoke.groups_after_first = live_local_groups();
			// The map sets the marker as invisible, so a cleared flag shows that '__on' also
			// reveals it.
			smoke.visible_after_first = !(marker->flags & _marker_is_invisible_flag);
		}
		const map_action *second = get_map_action_by_identifier(2);
		// Taken once, in the first tick that sees the second action succeeded.
		if (second && (second->flags & _map_action_succeeded_flag) && smoke.second_time == NONE)
		{
			smoke.second_time = time;
			smoke.group_after_second = marker->data_index;
			smoke.groups_after_second = live_local_groups();
		}
	});
	ASSERT_EQ(run.status, 0) << run.output;
	EXPECT_NE(smoke.group_after_first, NONE) << "the first '__on' makes the group";
	EXPECT_TRUE(smoke.visible_after_first);
	ASSERT_NE(smoke.second_time, NONE) << "the second action ran";
	EXPECT_EQ(smoke.group_after_second, smoke.group_after_first);
	EXPECT_EQ(smoke.groups_after_second, smoke.groups_after_first);
}

// `target` starts at -2 because both NONE and 0 are expected results, so neither could show that
// nothing was read.
struct bolt_view
{
	int32_t time = NONE;
	int16_t target = -2;
	world_point3d origin = {};
};
bolt_view bolt;

// The bolt targets the nearest subject strictly within 'radi' (the own unit
// 1024 away: out of reach at 1024, in reach at 1025) and starts at the sound
// source's marker.
TEST_F(world_effects_test, a_bolt_targets_the_nearest_subject_strictly_within_its_radius)
{
	const struct
	{
		const char *map;
		bool in_reach;
	} cases[] = {{"bolt out of reach", false}, {"bolt in reach", true}};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.map);
		bolt = bolt_view{};
		const script_run run = play(c.map, 40, -1, [](int32_t time, void *) {
			// Once a bolt has been seen, later ticks are ignored, so target and origin come from
			// its first sighting, before it can move far from its source.
			if (bolt.time != NONE) return;
			for (int16_t index = 0; index < MAXIMUM_PROJECTILES_PER_MAP; ++index)
			{
				const projectile_data *projectile = get_projectile_data(index);
				// A bolt from a sound source has no unit as owner; empty slots and projectiles
				// that belong to a unit are skipped.
				if (!projectile || projectile->owner_monster_index != NONE) continue;
				bolt.time = time;
				bolt.target = projectile->target_monster_index;
				// Guarded separately: without an object the origin stays at 0 and the position
				// checks fail instead of reading through null.
				if (const object_data *object = get_object_data(projectile->object_index)) bolt.origin = object->location.position;
			}
		});
		ASSERT_EQ(run.status, 0) << run.output;
		ASSERT_NE(bolt.time, NONE) << "a bolt was seen";
		EXPECT_EQ(bolt.target, c.in_reach ? 0 : NONE) << "unit 1000 is the map's first unit";
		EXPECT_EQ(bolt.origin.x, 10 * WORLD_ONE);
		EXPECT_EQ(bolt.origin.y, 10 * WORLD_ONE);
	}
}
