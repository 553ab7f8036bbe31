// For the tests that run map scripts as the game does: a small map (32 x 32
// cells, the demo's swordsmen and archers) with a script written in the
// test, built by the tag tool into a plugin of a copy of the game folder,
// played by the headless runner in this process with every map-action log
// line kept.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "../foundation/core_test_support.h"
#include "../headless/headless_test_support.h"
#include "map_action_scheduler.h"
#include "monsters.h"

namespace map_script_test_state {
inline std::filesystem::path folder;
} // namespace map_script_test_state

// A unit marker: palette 0 swordsman of team 0, 1 archer of team 1,
// 2 archer of team 0, 3 swordsman of team 1, 4 swordsman of team 2 (the
// unit entries of the palette, counted apart from the observers'); cells.
struct script_unit
{
	int16_t palette_index;
	double x, y;
	int16_t identifier = 0; // 0: numbered from 1000 in marker order
};

struct script_run
{
	int status = -1;
	std::vector<std::string> lines; // "map_action <tick> <text>"
	std::string output;
};

// A script of the test program: registered at file scope (register_script),
// so that every map is in the plugin before the runner first scans the
// plugins (it scans them once).
struct map_script
{
	std::string name, actions;
	std::vector<script_unit> units;
	int32_t team_count;
	int32_t submeshes;
	// More palette entries and markers (JSON objects, each after a comma).
	std::string palette = "", markers = "";
};

// Tags the plugin holds besides the maps (JSON objects, each after a comma).
inline std::string &registered_plugin_tags(void)
{
	static std::string tags;
	return tags;
}

inline std::vector<map_script> &registered_map_scripts(void)
{
	static std::vector<map_script> scripts;
	return scripts;
}

// The map `name` holding `units` and the script `actions` (the JSON of a
// "map_actions" list), with `team_count` teams, `submeshes` a side.
inline bool register_script(const std::string &name, const std::string &actions, const std::vector<script_unit> &units = {},
	int32_t team_count = 2, int32_t submeshes = 1)
{
	registered_map_scripts().push_back({name, actions, units, team_count, submeshes});
	return true;
}

// The same with palette entries and markers of the script's own.
inline bool register_script_with(const std::string &name, const std::string &actions, const std::vector<script_unit> &units,
	const std::string &palette, const std::string &markers, int32_t team_count = 2, int32_t submeshes = 1)
{
	registered_map_scripts().push_back({name, actions, units, team_count, submeshes, palette, markers});
	return true;
}

inline bool register_plugin_tags(const std::string &tags)
{
	registered_plugin_tags() += tags;
	return true;
}

class map_script_test : public ::testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		if (!map_script_test_state::folder.empty()) return;
		enter_copy_of_game_folder("map_scripts", &map_script_test_state::folder);
		if (::testing::Test::HasFatalFailure()) return;
		ASSERT_TRUE(build_scripts());
	}

	// Every registered script into the plugin "map scripts".
	static testing::AssertionResult build_scripts(void)
	{
		std::string tags;
		int32_t number = 0;
		for (const map_script &script : registered_map_scripts())
		{
			std::string markers = R"({"type": "observer", "palette_index": 0, "position": [4, 4]}, {"type": "observer", "palette_index": 1, "position": [28, 28]})";
			for (const script_unit &unit : script.units)
			{
				char text[160];
				snprintf(text, sizeof(text), R"(, {"type": "unit", "palette_index": %d, "position": [%g, %g], "identifier": %d})", int(unit.palette_index),
					unit.x, unit.y, int(unit.identifier));
				markers += text;
			}
			markers += script.markers;
			const std::string description = "{\"submeshes\": [" + std::to_string(script.submeshes) + ", " + std::to_string(script.submeshes) +
				R"(], "landscape": "dskl", "flags": ["is_complete"], "team_count": )" + std::to_string(script.team_count) + R"(,
				"palette": [{"type": "observer", "tag": "none", "team": 0}, {"type": "observer", "tag": "none", "team": 1},
				            {"type": "unit", "tag": "swrd", "team": 0, "extra_flags": 32767}, {"type": "unit", "tag": "arch", "team": 1, "extra_flags": 32767},
				            {"type": "unit", "tag": "arch", "team": 0, "extra_flags": 32767}, {"type": "unit", "tag": "swrd", "team": 1, "extra_flags": 32767},
				            {"type": "unit", "tag": "swrd", "team": 2, "extra_flags": 32767})" + script.palette + R"(],
				"markers": [)" + markers + R"(],
				"map_actions": )" + script.actions + "}";
			char subgroup[16];
			snprintf(subgroup, sizeof(subgroup), "t%03d", int(number++ % 1000));
			write_file("maps/" + script.name + ".json", description);
			tags += std::string(tags.empty() ? "" : ",") + R"({"group": "mesh", "subgroup": ")" + subgroup + R"(", "name": ")" + script.name +
				R"(", "map": "maps/)" + script.name + R"(.json"})";
		}
		write_file("map scripts.json", R"({"type": "plugin", "tags": [)" + tags + registered_plugin_tags() + "]}");
		std::filesystem::create_directories("plugins");
		const std::string command = std::string("'") + VAEL_TAGTOOL + "' build 'map scripts.json' 'plugins/map scripts' > tool.log 2>&1";
		if (std::system(command.c_str()) != 0) return testing::AssertionFailure() << read_file("tool.log");
		return testing::AssertionSuccess();
	}

	// The players' teams for the next plays (empty: the runner's two).
	std::vector<int16_t> player_teams;
	// Whether the next plays make local projectile groups.
	bool local_effects = false;

	// Plays `ticks` of the map; `adjust` may change the options first.
	script_run play(const std::string &name, int32_t ticks, int32_t version = -1, void (*watch)(int32_t, void *) = nullptr, void *user = nullptr,
		bool demo = false)
	{
		headless_options options;
		options.game_folder = map_script_test_state::folder.string();
		options.map = name;
		options.ticks = ticks;
		options.map_action_log = true;
		options.game_play_version = version;
		options.after_ticks = watch;
		options.after_ticks_user = user;
		options.demo = demo;
		options.local_effects = local_effects;
		options.player_teams = player_teams;
		script_run run;
		run.output = run_headless_in_process(options, &run.status);
		size_t start = 0;
		while (start < run.output.size())
		{
			size_t end = run.output.find('\n', start);
			if (end == std::string::npos) end = run.output.size();
			const std::string line = run.output.substr(start, end - start);
			if (line.rfind("map_action ", 0) == 0) run.lines.push_back(line);
			start = end + 1;
		}
		return run;
	}

	// The lines that contain `text`.
	static std::vector<std::string> lines_with(const script_run &run, const std::string &text)
	{
		std::vector<std::string> found;
		for (const std::string &line : run.lines)
		{
			if (line.find(text) != std::string::npos) found.push_back(line);
		}
		return found;
	}
};

// A script's field name, as the map action records store it.
constexpr uint32_t field(const char (&text)[5])
{
	return make_tag(text);
}

// The played map's unit with the marker identifier `identifier`: the unit, or nullptr; its index, or NONE.
inline monster_data *unit_named(int16_t identifier)
{
	int16_t index = NONE;
	return monster_identifiers_to_monster_indexes(&identifier, &index, 1) ? try_get_monster_data(index) : nullptr;
}
inline int16_t unit_index(int16_t identifier)
{
	int16_t index = NONE;
	monster_identifiers_to_monster_indexes(&identifier, &index, 1);
	return index;
}

// Only the digest lines ("tick ..." and "end ...") of what the runner printed.
inline std::string digest_lines(const std::string &output)
{
	std::string kept;
	for (size_t start = 0, end; start < output.size(); start = end + 1)
	{
		end = output.find('\n', start);
		if (end == std::string::npos) end = output.size();
		if (output.compare(start, 5, "tick ") == 0 || output.compare(start, 4, "end ") == 0) kept += output.substr(start, end - start) + "\n";
	}
	return kept;
}

// Replaces the handler of a tag for one test and puts it back.
struct swapped_handler
{
	uint32_t action_tag;
	action_proc_pointer previous;
	swapped_handler(uint32_t tag_value, action_proc_pointer proc) : action_tag(tag_value), previous(swap_map_action_proc(tag_value, proc)) {}
	~swapped_handler() { swap_map_action_proc(action_tag, previous); }
};
