// headless_runner: the map start, the frame loop and the output of vael-headless.
#include "headless_runner.h"

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "cseries.h"
#include "errors.h"
#include "game.h"
#include "command_verbs.h"
#include "formations.h"
#include "headless_films.h"
#include "headless_input.h"
#include "headless_orders.h"
#include "input_definitions.h"
#include "life_cycle.h"
#include "local_projectile_groups.h"
#include "map_action_debug.h"
#include "map_action_handlers.h"
#include "mapactions_registration.h"
#include "mesh.h"
#include "observer.h"
#include "monsters.h"
#include "players.h"
#include "plugins.h"
#include "render.h"
#include "render_registration.h"
#include "render_services.h"
#include "collections.h"
#include "post_game_report.h"
#include "services_dialogs.h"
#include "services_network.h"
#include "services_shell.h"
#include "openal_sound.h"
#include "overhead_map.h"
#include "sound_manager.h"
#include "sound_recording.h"
#include "sound_registration.h"
#include "tag_files.h"
#include "units_registration.h"
#include "weather.h"
#include "world_digest.h"
#include "world_math.h"

namespace
{

struct headless_global_data
{
	bool initialized;  // initialize_vael ran (once a process)
	bool game_over;    // the shell was told the game is over
	bool sound_playing; // the recording back end plays (for the process)
	FILE *output;
	uint32_t camera_control_flags; // the shell's camera control flags, kept here
	std::string statistics_name; // this run's statistics file, "" none
};

headless_global_data headless_globals = {};

const char USAGE[] =
	"usage: vael-headless --game-folder DIR --map NAME [--seed N] [--ticks N] [--digest-every K]\n"
	"                     [--orders FILE] [--input FILE] [--record FILE] [--trace-random] [--runs N] [--camera K]\n"
	"                     [--statistics NAME] [--player-name NAME]... [--time-limit TICKS] [--scoring N]\n"
	"                     [--no-local-effects] [--render WxH] [--render-every K] [--map-action-log]\n"
	"                     [--game-type local|demo] [--game-play-version V] [--sound-log FILE] [--sound openal]\n"
	"                     [--host N | --join ADDRESS[:PORT]] [--port P] [--password W]\n"
	"                     [--lobby HOST:PORT --user NAME --password-file FILE]\n"
	"                     [--record-film FILE] [--film FILE] [--save-at TICK FILE] [--crash-at TICK]\n";

const char HELP[] =
	"\n"
	"Plays a map of a game folder without a window and prints its world digests.\n"
	"\n"
	"  --game-folder DIR       the game folder (tags/, plugins/), e.g. build/game (required)\n"
	"  --map NAME              a map's name, printed name or mesh tag (required)\n"
	"  --seed N                the game's random seed (default 3735928559, 0xdeadbeef)\n"
	"  --ticks N               stop after N game ticks unless the game ends first (default 3000)\n"
	"  --digest-every K        print \"tick <n> <digest>\" every K ticks (default 0: only the end line)\n"
	"  --orders FILE           give the orders of FILE (docs/headless.md)\n"
	"  --input FILE            play the player's timed keys and clicks of FILE (needs --render; docs/headless.md)\n"
	"  --record FILE           write every command taken in, as orders that replay the game\n"
	"  --trace-random          print every synchronised random draw (compare with scripts/trace-diff)\n"
	"  --runs N                play the game N times in this process (default 1)\n"
	"  --camera K              run the camera and print its place every K ticks (default 0: off)\n"
	"  --statistics NAME       write recording_stats/NAME.csv when the game ends\n"
	"  --player-name NAME      the next player's name (default \"Player <n>\")\n"
	"  --time-limit TICKS      the game's time limit (default 18000, ten minutes; 0 untimed)\n"
	"  --scoring N             the scoring type (default 2, last man on the hill; docs/headless.md)\n"
	"  --no-local-effects      no local projectile groups and no weather particles (digests unchanged)\n"
	"  --render WxH            draw the observer's view in memory and print each frame's hash\n"
	"  --render-every K        draw every K-th frame only (default 1)\n"
	"  --map-action-log        print the map actions' debug and error lines\n"
	"  --game-type local|demo  a local game (default) or the main menu's backdrop\n"
	"  --game-play-version V   play as game-play version V (default: the game's own)\n"
	"  --sound-log FILE        play sound on the recording back end and log it to FILE\n"
	"  --sound openal          play sound through OpenAL\n"
	"  --host N                host a network game of N players on --port (default 3453)\n"
	"  --join ADDRESS[:PORT]   join a network game; --password W for both\n"
	"  --lobby HOST:PORT       through the online lobby: log in, then host the game listed there\n"
	"                          (--host N, on the power-user PortNumber) or join the first one listed\n"
	"  --user NAME             the lobby user (with --lobby)\n"
	"  --password-file FILE    the lobby password: FILE's first line (with --lobby)\n"
	"  --record-film FILE      record the game as the game records its last film and copy the film to FILE\n"
	"  --film FILE             play a film or saved game (a saved game goes on with the --orders from its tick)\n"
	"  --save-at TICK FILE     save the game at TICK, without the dialog, and copy the saved game to FILE\n"
	"  --crash-at TICK         raise SIGSEGV at TICK: the film so far is flushed and kept as \"Crash- <time>\"\n"
	"  -h, --help              print this\n"
	"\n"
	"Examples (from the repository's top, after scripts/play or scripts/test):\n"
	"  the demo walk:         vael-headless --game-folder build/game --map 'demo skirmish' --orders 'data/demo/orders/skirmish walk.txt' --digest-every 100\n"
	"  the battle to its end: vael-headless --game-folder build/game --map 'demo skirmish' --orders 'data/demo/orders/skirmish to the end.txt' --ticks 6000\n"
	"  record and replay:     vael-headless --game-folder build/game --map 'demo skirmish' --orders 'data/demo/orders/skirmish battle.txt' --record /tmp/battle.txt\n"
	"                         vael-headless --game-folder build/game --map 'demo skirmish' --orders /tmp/battle.txt\n";

void note_game_over(void)
{
	headless_globals.game_over = true;
	if (headless_globals.statistics_name.empty()) return;
	mkdir(RECORDING_STATISTICS_FOLDER, 0777);
	if (!save_game_statistics_csv(headless_globals.statistics_name.c_str()))
		fprintf(stderr, "vael-headless: the statistics file %s/%s.csv was not written\n", RECORDING_STATISTICS_FOLDER,
			headless_globals.statistics_name.c_str());
}

// The maps the tag files offer now.
std::vector<entry_point_info> all_entry_points(void)
{
	const int32_t count = tag_file_entry_points_get(nullptr);
	std::vector<entry_point_info> entry_points(size_t(count > 0 ? count : 0));
	if (count > 0) tag_file_entry_points_get(entry_points.data());
	return entry_points;
}

// The dialogs' lookup of a map's printed name: the entry point of its mesh.
bool mesh_display_name(tag subgroup, char *name, int32_t length, const void *, int32_t)
{
	if (!name || length <= 0) return false;
	name[0] = 0;
	for (const entry_point_info &entry : all_entry_points())
	{
		if (entry.subgroup_tag != subgroup) continue;
		snprintf(name, size_t(length), "%s", entry.printed_name[0] ? entry.printed_name : entry.name);
		return true;
	}
	return false;
}

void trace_draw(const char *file, int line, uint16_t value)
{
	fprintf(headless_globals.output, "random %d %s:%d %s %u\n", game ? int(game->game_time) : 0, file, line, get_random_trace_function(),
		unsigned(value));
}

bool parse_number(const char *text, int64_t minimum, int64_t maximum, int64_t *value)
{
	if (!text || !*text) return false;
	char *end = nullptr;
	errno = 0;
	const long long number = strtoll(text, &end, 0);
	if (*end || errno || number < minimum || number > maximum) return false;
	*value = number;
	return true;
}

// The map's mesh tag and the plugin that offers it (NONE for none).
bool find_map(const std::string &name, tag *mesh_tag, int16_t *plugin_index)
{
	for (const entry_point_info &entry : all_entry_points())
	{
		if (strcasecmp(entry.name, name.c_str()) == 0 || strcasecmp(entry.printed_name, name.c_str()) == 0)
		{
			*mesh_tag = entry.subgroup_tag;
			*plugin_index = entry.plugin_index;
			return true;
		}
	}
	// A mesh tag as its four characters, spaces kept ('l1a '): string_to_tag
	// reads words and would stop at the space.
	const tag named = name.size() == 4 ? make_tag(name[0], name[1], name[2], name[3]) : NONE_TAG;
	if (name.size() == 4 && tag_file_exists(make_tag("mesh"), named))
	{
		*mesh_tag = named;
		*plugin_index = NONE;
		return true;
	}
	return false;
}

// Options and a version field whose game-play version is `version`; false when no game can have it.
bool choose_game_play_version(int16_t version, new_game_parameter_data *parameters)
{
	const new_game_parameter_data original = *parameters;
	const uint32_t kept = parameters->option_flags &
		~uint32_t(GAME_OPTION_PATCH_VERSION_MASK | _game_option_version_modifier_flag | _game_option_version_151_flag);
	for (uint32_t patch = 3; patch <= 3; --patch)
	{
		for (uint32_t modifier = 0; modifier < 2; ++modifier)
		{
			for (int32_t field = 2140; field <= 2200; ++field)
			{
				parameters->option_flags = kept | (patch << _game_option_patch_version_bit0) | (modifier ? _game_option_version_modifier_flag : 0u);
				parameters->version = int16_t(field);
				if (compute_game_play_version(parameters, 402) == version) return true;
			}
		}
	}
	*parameters = original;
	return false;
}

void build_record(const headless_options &options, tag mesh_tag, int16_t plugin_index, new_game_data *data)
{
	memset(data, 0, sizeof(*data));
	get_default_new_game_data(data, options.demo ? _game_type_demo : _game_type_local, mesh_tag);
	data->parameters.random_seed = options.seed;
	if (options.time_limit >= 0) data->parameters.time_limit = options.time_limit;
	if (options.scoring >= 0) data->parameters.scoring = int16_t(options.scoring);
	if (plugin_index != NONE)
	{
		data->parameters.plugin_count = 1;
		tag_file_plugins_encode(&plugin_index, 1, data->parameters.plugin_data);
	}
	new_game_add_two_local_players(data);
	if (!options.player_teams.empty() && options.player_teams.size() <= size_t(MAXIMUM_PLAYERS_PER_MAP))
	{
		const new_player_data first = data->players[0];
		data->player_count = int16_t(options.player_teams.size());
		for (int16_t index = 0; index < data->player_count; ++index)
		{
			new_player_data &player = data->players[index];
			player = first;
			player.team_index = options.player_teams[size_t(index)];
			player.unique_identifier = uint32_t(index + 1);
			player.team_captain_identifier = player.unique_identifier;
			for (int16_t earlier = 0; earlier < index; ++earlier)
			{
				if (data->players[earlier].team_index != player.team_index) continue;
				player.team_captain_identifier = data->players[earlier].unique_identifier;
				break;
			}
		}
	}
	if (options.game_play_version > 0) choose_game_play_version(int16_t(options.game_play_version), &data->parameters);
	for (int16_t index = 0; index < data->player_count; ++index)
	{
		new_player_data &player = data->players[index];
		if (size_t(index) < options.player_names.size())
			snprintf(player.appearance.name, sizeof(player.appearance.name), "%s", options.player_names[size_t(index)].c_str());
		else
			snprintf(player.appearance.name, sizeof(player.appearance.name), "Player %d", index + 1);
		snprintf(player.appearance.team_name, sizeof(player.appearance.team_name), "Team %d", index + 1);
		player.appearance.primary_color = index == 0 ? rgb_color{65535, 0, 0, 0} : rgb_color{0, 0, 65535, 0};
		player.appearance.secondary_color = rgb_color{65535, 65535, 65535, 0};
	}
}

// The camera's real time follows local time: 1000/30 ms a local tick.
uint32_t headless_camera_milliseconds(void)
{
	return game ? uint32_t(int64_t(game->local_time.load()) * MILLISECONDS_PER_SECOND / TICKS_PER_SECOND) : 0;
}

// One frame of the camera, as the shell runs it after the world: the
// physics, the view; without --input no action moves it.
void run_camera_frame(view_data *view, bool input_fed)
{
	if (!input_fed) update_observer_physics_variables_for_action(nullptr);
	update_observer_physics_variables();
	build_observer_view(view, 0, 640, 480);
}

// The local effects of a frame, as the renderer's pass runs them: the
// groups by the game ticks the frame covers, and splashes on the water near
// the camera. `view` is the camera's view when the camera ran, else none.
void run_local_effects_frame(const view_data *camera_view)
{
	view_data view = camera_view ? *camera_view : view_data{};
	if (!camera_view)
	{
		view.game_ticks_elapsed = int16_t(game->game_ticks_since_last_frame);
		game->game_ticks_since_last_frame = 0;
	}
	build_local_projectiles_surface_list(&view, nullptr);

	enum { SPLASH_RADIUS = 12 }; // cells around the camera
	observer_location camera{};
	get_observer_location(&camera);
	const int16_t cx = int16_t(camera.position.x >> WORLD_FRACTIONAL_BITS), cy = int16_t(camera.position.y >> WORLD_FRACTIONAL_BITS);
	int16_t x0[2 * SPLASH_RADIUS + 1], x1[2 * SPLASH_RADIUS + 1];
	for (int16_t &x : x0) x = int16_t(cx - SPLASH_RADIUS);
	for (int16_t &x : x1) x = int16_t(cx + SPLASH_RADIUS + 1);
	const mesh_visible_rows rows = {int16_t(cy - SPLASH_RADIUS), 2 * SPLASH_RADIUS + 1, x0, x1};
	build_particle_system_splashes(&view, &rows);
}

// The renderer's frame: the observer's view (the camera's when it ran)
// drawn into the screen in memory; its pixels' hash printed.
void run_render_frame(const headless_options &options, bitmap_data *screen, const view_data *camera_view, FILE *output)
{
	view_data view = {};
	if (camera_view) view = *camera_view;
	else build_observer_view(&view, 0, options.render_width, options.render_height);
	view.resolution_width = options.render_width;
	view.resolution_height = options.render_height;
	view.half_resolution_width = int16_t(options.render_width >> 1);
	view.half_resolution_height = int16_t(options.render_height >> 1);
	view.rasterizer_code = _rasterizer_software;
	view.screen = screen;
	if (options.adjust_render_view) options.adjust_render_view(&view, options.render_user);
	for (int16_t y = 0; y < screen->height; ++y) memset(screen->row_addresses[y], 0, size_t(screen->bytes_per_row));
	render_scene(&view);
	fprintf(output, "frame %d %016" PRIx64 "\n", int(game->game_time), headless_frame_hash(screen));
	if (options.after_render) options.after_render(game->game_time, screen, options.render_user);
}

int16_t render_bit_depth_16(void) { return 16; }
int16_t render_bit_depth_32(void) { return 32; }
int16_t render_encoding_565(void) { return _16bit_565_encoding; }
int16_t render_encoding_32(void) { return _32bit_encoding; }

void print_camera_line(FILE *output, const view_data &view)
{
	const world_location3d &location = view.location;
	fprintf(output, "camera %d x=%d y=%d z=%d yaw=%u pitch=%u zoom=%d\n", int(game->game_time), int(location.position.x),
		int(location.position.y), int(location.position.z), unsigned(location.yaw), unsigned(location.pitch),
		int(get_observer_zoom_factor()));
}

// A map action's debug or error line with the game tick it came at.
void print_map_action_line(const char *line, void *user)
{
	fprintf(static_cast<FILE *>(user), "map_action %d %s\n", int(get_game_time()), line);
}

// How a game ended, for the line the runner prints at its end.
struct game_end_data
{
	bool ended;        // the game is over (end_game ran)
	bool by_time;      // its time limit ran out
	int32_t tick;      // the tick it ended at
};

// "game over at tick <n>: <who> won by <why>" or, when the tick limit
// stopped a game that had not ended, "no end: ...".
void print_game_end(FILE *output, const headless_options &options, const game_end_data &end)
{
	if (!end.ended)
	{
		fprintf(output, "no end: the game had not ended when the tick limit (%d) stopped it\n", int(options.ticks));
		return;
	}
	std::string why;
	if (end.by_time) why = "the time limit";
	for (int16_t index = 0; why.empty() && index < get_number_of_players(); ++index)
	{
		const player_data *player = get_player_data(index);
		if (player && (player->flags & _player_has_been_dropped_flag))
			why = std::string("elimination after ") + player->appearance.name + " dropped out";
	}
	// Elimination: a team was marked so, or at most one team has units left.
	int16_t eliminated = 0;
	for (int16_t index = 0; index < get_number_of_teams(); ++index)
	{
		const team_data *team = get_team_data(index);
		if (team && (team->flags & _team_has_been_eliminated_flag)) ++eliminated;
	}
	uint32_t teams_with_units = 0;
	for (int16_t index = 0; index < get_monster_count(); ++index)
	{
		const monster_data *monster = try_get_monster_data(index);
		if (monster && monster->action != _monster_action_dying && monster->owner_team_index >= 0 && monster->owner_team_index < 32)
			teams_with_units |= 1u << monster->owner_team_index;
	}
	if (why.empty() && (eliminated > 0 || __builtin_popcount(teams_with_units) <= 1)) why = "elimination";
	if (why.empty()) why = "scoring (type " + std::to_string(game->scoring) + ") or the map's script";

	std::string who = "nobody";
	if (game->winning_team_index != NONE)
	{
		who = "team " + std::to_string(game->winning_team_index);
		std::string names;
		for (int16_t index = 0; index < get_number_of_players(); ++index)
		{
			const player_data *player = get_player_data(index);
			if (!player || player->team_index != game->winning_team_index) continue;
			names += std::string(names.empty() ? "" : ", ") + player->appearance.name;
		}
		if (!names.empty()) who += " (" + names + ")";
	}
	fprintf(output, "game over at tick %d: %s won by %s\n", int(end.tick), who.c_str(), why.c_str());
}

void print_digest_line(FILE *output, const char *format, int32_t ticks)
{
	fprintf(output, format, int(ticks), uint64_t(compute_world_digest()));
}

// Gives one order of the file, warning of the units it names that are not
// in the game (it goes out as written all the same); false after a message
// when it could not be given.
bool give_ordered(const headless_options &options, const headless_order &order, FILE *errors)
{
	const std::string warnings = headless_order_unit_warnings(order);
	if (!warnings.empty())
		fprintf(errors, "vael-headless: %s:%d: warning: %s (the order goes out as written)\n", options.orders_path.c_str(), order.line,
			warnings.c_str());
	std::string error;
	if (give_headless_order(order, &error)) return true;
	fprintf(errors, "vael-headless: %s:%d: %s\n", options.orders_path.c_str(), order.line, error.c_str());
	return false;
}

// Whether two paths name one file (the second may not exist yet).
bool same_file(const std::string &a, const std::string &b)
{
	if (a.empty() || b.empty()) return false;
	if (a == b) return true;
	struct stat first, second;
	return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

headless_record_header record_header_of(const headless_options &options, const new_game_data &record)
{
	headless_record_header header;
	header.present = true;
	header.map = options.map;
	header.seed = record.parameters.random_seed;
	header.scoring = record.parameters.scoring;
	header.time_limit = record.parameters.time_limit;
	for (int16_t index = 0; index < record.player_count; ++index) header.players.push_back(record.players[index].appearance.name);
	return header;
}

// A recording replays only the game it was made of: the options that made
// another are refused, naming the value to give.
bool record_header_matches(const headless_record_header &recorded, const headless_record_header &now, tag mesh_tag, FILE *errors)
{
	tag recorded_mesh = NONE_TAG;
	int16_t ignored = NONE;
	std::string differences;
	auto differ = [&](const std::string &what, const std::string &then, const std::string &option) {
		differences += "  " + what + ": recorded " + then + (option.empty() ? "" : " (give " + option + ")") + "\n";
	};
	if (!find_map(recorded.map, &recorded_mesh, &ignored) || recorded_mesh != mesh_tag) differ("map", "'" + recorded.map + "'", "--map '" + recorded.map + "'");
	if (recorded.seed != now.seed) differ("seed", std::to_string(recorded.seed), "--seed " + std::to_string(recorded.seed));
	if (recorded.scoring != now.scoring) differ("scoring", std::to_string(recorded.scoring), "--scoring " + std::to_string(recorded.scoring));
	if (recorded.time_limit != now.time_limit)
		differ("time limit", std::to_string(recorded.time_limit), "--time-limit " + std::to_string(recorded.time_limit));
	if (recorded.players != now.players)
	{
		std::string names, options;
		for (const std::string &name : recorded.players)
		{
			names += std::string(names.empty() ? "'" : ", '") + name + "'";
			options += std::string(options.empty() ? "" : " ") + "--player-name '" + name + "'";
		}
		differ("players", names, options);
	}
	if (differences.empty()) return true;
	fprintf(errors, "vael-headless: the orders file is the record of another game:\n%s", differences.c_str());
	return false;
}

// One game from map start to map end; the exit status.
int play_once(const headless_options &options, const new_game_data &record, const std::vector<headless_order> &orders,
	const std::vector<headless_input_event> &input, FILE *output, FILE *errors, headless_film_run *film_run)
{
	if (options.map_action_log) set_map_action_log_observer(print_map_action_line, output);
	set_local_projectile_groups_enabled(options.local_effects);
	set_weather_particles_enabled(options.local_effects);
	headless_globals.game_over = false;
	headless_globals.camera_control_flags = 0;
	forget_outgoing_origins();
	// The camera's clock is set before the map starts, which reads it.
	if (options.camera_every > 0) set_observer_millisecond_source(headless_camera_milliseconds);
	// The map's shading tables follow the screen the frames are drawn into.
	bitmap_data *screen = nullptr;
	if (options.render_width > 0)
	{
		const bool sixteen = options.render_encoding != _32bit_encoding;
		shapes_hooks hooks = {};
		hooks.active_screen_bit_depth = sixteen ? render_bit_depth_16 : render_bit_depth_32;
		hooks.active_screen_encoding = sixteen ? render_encoding_565 : render_encoding_32;
		shapes_set_hooks(&hooks);
		screen = new_bitmap(options.render_width, options.render_height, 0, options.render_encoding, 0);
		if (!screen)
		{
			fprintf(errors, "vael-headless: no screen of %dx%d\n", int(options.render_width), int(options.render_height));
			return 1;
		}
	}
	if (options.local_random_seed) set_local_random_seed(options.local_random_seed);
	if (!initialize_vael_for_new_map(&record))
	{
		if (options.camera_every > 0) set_observer_millisecond_source(nullptr);
		if (screen) dispose_pointer(screen);
		if (screen) shapes_set_hooks(nullptr);
		const char *failure = get_life_cycle_failure();
		fprintf(errors, "vael-headless: the map '%s' could not be started: %s\n", options.map.c_str(),
			failure[0] ? failure : "see the log");
		dispose_vael_from_old_map();
		return 1;
	}

	// Orders given by the local player and recorded commands wait apart:
	// they fall due by different clocks.
	std::vector<const headless_order *> given, queued;
	for (const headless_order &order : orders)
		(headless_order_verb_get(order.verb)->timing == _given_at_game_tick ? given : queued).push_back(&order);
	size_t next_given = 0, next_queued = 0, next_input = 0;
	if (!options.input_path.empty()) start_headless_input(options.render_width, options.render_height);

	if (film_run) headless_film_map_started(*film_run);
	view_data view{};
	if (options.camera_every > 0)
	{
		run_camera_frame(&view, false);
		print_camera_line(output, view);
	}

	int status = 0;
	game_end_data end = {};
	const int64_t frame_limit = int64_t(options.ticks) * 2 + 1000;
	for (int64_t frame = 0; game->game_time < options.ticks && !headless_globals.game_over; ++frame)
	{
		if (frame > frame_limit)
		{
			fprintf(errors, "vael-headless: the game stopped advancing at tick %d\n", int(game->game_time));
			status = 1;
			break;
		}
		std::string error;
		for (; next_queued < queued.size() && queued[next_queued]->tick <= game->target_time; ++next_queued)
		{
			const headless_order &order = *queued[next_queued];
			if (film_run && !headless_film_gives_order(*film_run, order.tick)) continue;
			if (order.tick < game->target_time)
				fprintf(errors, "vael-headless: %s:%d: tick %d has passed; the order is given late\n", options.orders_path.c_str(),
					order.line, int(order.tick));
			if (!give_ordered(options, order, errors)) status = 1;
		}
		for (; next_given < given.size() && given[next_given]->tick <= game->game_time; ++next_given)
		{
			const headless_order &order = *given[next_given];
			if (film_run && !headless_film_gives_order(*film_run, order.tick)) continue;
			if (!give_ordered(options, order, errors)) status = 1;
		}

		for (; next_input < input.size() && input[next_input].tick <= game->game_time; ++next_input)
			give_headless_input_event(input[next_input]);

		const int32_t before = game->game_time;
		const int16_t time_state_before = game->time_state;
		const int32_t time_remaining_before = game->time_remaining;
		// With input the shell's sampling task steps local time.
		if (options.input_path.empty()) game->local_time.fetch_add(1);
		else run_headless_input_frame();
		update_vael(1);
		if (!end.ended && (game->flags & _game_is_over_flag))
		{
			end.ended = true;
			end.tick = game->game_time_at_end;
			// The countdown ran out in this frame's ticks.
			end.by_time = (time_state_before == _game_time_countdown || time_state_before == _game_time_random_endgame_countdown) &&
				time_remaining_before <= game->game_time - before;
		}
		if (options.after_ticks && game->game_time != before) options.after_ticks(game->game_time, options.after_ticks_user);
		if (options.digest_every > 0 && game->game_time != before && game->game_time % options.digest_every == 0)
			print_digest_line(output, "tick %d %016" PRIx64 "\n", game->game_time);
		if (options.camera_every > 0)
		{
			run_camera_frame(&view, !options.input_path.empty());
			if (game->game_time != before && game->game_time % options.camera_every == 0) print_camera_line(output, view);
		}
		if (screen && frame % options.render_every == 0) run_render_frame(options, screen, options.camera_every > 0 ? &view : nullptr, output);
		else if (options.local_effects) run_local_effects_frame(options.camera_every > 0 ? &view : nullptr);
		if (headless_globals.sound_playing)
		{
			sound_manager_update(1);
			sound_recording_clear_events();
		}
		if (film_run && !headless_film_frame(options, film_run, errors)) break;
	}
	if (options.camera_every > 0) set_observer_millisecond_source(nullptr);
	print_game_end(output, options, end);
	if (!options.statistics_name.empty() && !headless_globals.game_over)
		fprintf(errors, "vael-headless: no statistics file %s/%s.csv: the game %s by tick %d\n", RECORDING_STATISTICS_FOLDER,
			options.statistics_name.c_str(), end.ended ? "was still in its ending countdown" : "did not end", int(game->game_time));
	print_digest_line(output, "end ticks=%d digest=%016" PRIx64 "\n", game->game_time);
	dispose_vael_from_old_map();
	if (screen)
	{
		dispose_pointer(screen);
		shapes_set_hooks(nullptr);
	}
	set_map_action_log_observer(nullptr, nullptr);
	return status;
}

} // namespace

bool headless_game_is_over(void)
{
	return headless_globals.game_over;
}

void headless_reset_game_over(void)
{
	headless_globals.game_over = false;
}

uint64_t headless_frame_hash(const bitmap_data *frame)
{
	uint64_t hash = 0xcbf29ce484222325ull;
	const size_t row_bytes = size_t(frame->width) * size_t(get_encoding_byte_depth(frame->encoding));
	for (int16_t y = 0; y < frame->height; ++y)
		for (size_t i = 0; i < row_bytes; ++i) hash = (hash ^ frame->row_addresses[y][i]) * 0x100000001b3ull;
	return hash;
}

const char *headless_usage(void)
{
	return USAGE;
}

const char *headless_help(void)
{
	static const std::string help = std::string(USAGE) + HELP;
	return help.c_str();
}

bool parse_headless_options(int argument_count, char **arguments, headless_options *options, std::string *error)
{
	for (int index = 1; index < argument_count; ++index)
	{
		const std::string option = arguments[index];
		auto value = [&](const char **text) {
			if (index + 1 >= argument_count) return false;
			*text = arguments[++index];
			return true;
		};
		const char *text = nullptr;
		int64_t number = 0;
		if (option == "--help" || option == "-h")
		{
			options->help = true;
			return true;
		}
		if (option == "--trace-random")
		{
			options->trace_random = true;
			continue;
		}
		if (option == "--map-action-log")
		{
			options->map_action_log = true;
			continue;
		}
		if (option == "--no-local-effects")
		{
			options->local_effects = false;
			continue;
		}
		if (option == "--save-at")
		{
			if (index + 2 >= argument_count || !parse_number(arguments[index + 1], 0, INT32_MAX, &number))
			{
				*error = "--save-at takes a tick (0 or more) and a file";
				return false;
			}
			options->save_at_tick = int32_t(number);
			options->save_path = arguments[index + 2];
			index += 2;
			continue;
		}
		if (option == "--render")
		{
			int width = 0, height = 0;
			char tail = 0;
			if (!value(&text) || sscanf(text, "%dx%d%c", &width, &height, &tail) != 2 || width < 1 || height < 1 || width > 4096 ||
				height > 4096)
			{
				*error = "--render takes a size WxH (1 to 4096 each)";
				return false;
			}
			options->render_width = int16_t(width);
			options->render_height = int16_t(height);
			continue;
		}
		if (option != "--game-folder" && option != "--map" && option != "--seed" && option != "--ticks" && option != "--render-every" &&
			option != "--digest-every" && option != "--orders" && option != "--input" && option != "--record" && option != "--runs" &&
			option != "--camera" && option != "--statistics" && option != "--player-name" && option != "--time-limit" &&
			option != "--scoring" && option != "--game-type" && option != "--game-play-version" && option != "--sound-log" &&
			option != "--host" && option != "--join" && option != "--port" && option != "--password" && option != "--sound" &&
			option != "--lobby" && option != "--user" && option != "--password-file" &&
			option != "--record-film" && option != "--film" && option != "--crash-at")
		{
			*error = "unknown option '" + option + "'";
			return false;
		}
		if (!value(&text))
		{
			*error = option + " needs a value";
			return false;
		}
		if (option == "--game-folder") options->game_folder = text;
		else if (option == "--map") options->map = text;
		else if (option == "--orders") options->orders_path = text;
		else if (option == "--input") options->input_path = text;
		else if (option == "--record") options->record_path = text;
		else if (option == "--record-film") options->record_film_path = text;
		else if (option == "--film") options->film_path = text;
		else if (option == "--crash-at")
		{
			if (!parse_number(text, 0, INT32_MAX, &number))
			{
				*error = "--crash-at takes a tick (0 or more)";
				return false;
			}
			options->crash_at_tick = int32_t(number);
		}
		else if (option == "--sound-log") options->sound_log_path = text;
		else if (option == "--sound")
		{
			if (strcmp(text, "openal") != 0)
			{
				*error = "--sound takes openal";
				return false;
			}
			options->openal_sound = true;
		}
		else if (option == "--statistics")
		{
			if (!*text || strchr(text, '/') || text[0] == '.')
			{
				*error = "--statistics takes a plain file name";
				return false;
			}
			options->statistics_name = text;
		}
		else if (option == "--player-name") options->player_names.push_back(text);
		else if (option == "--join") options->join_address = text;
		else if (option == "--password") options->password = text;
		else if (option == "--lobby") options->lobby_address = text;
		else if (option == "--user") options->lobby_user = text;
		else if (option == "--password-file") options->lobby_password_file = text;
		else if (option == "--host" || option == "--port")
		{
			if (!parse_number(text, option == "--host" ? 1 : 0, option == "--host" ? 16 : 65535, &number))
			{
				*error = option == "--host" ? "--host takes a player count (1 to 16)" : "--port takes 0 to 65535";
				return false;
			}
			if (option == "--host") options->host_players = int32_t(number);
			else options->port = int32_t(number);
		}
		else if (option == "--game-type")
		{
			if (strcmp(text, "demo") != 0 && strcmp(text, "local") != 0)
			{
				*error = "--game-type takes local or demo";
				return false;
			}
			options->demo = strcmp(text, "demo") == 0;
		}
		else if (option == "--game-play-version")
		{
			new_game_parameter_data parameters{};
			if (!parse_number(text, 1300, 1800, &number) || !choose_game_play_version(int16_t(number), &parameters))
			{
				*error = "--game-play-version takes a version a game can have (1300, 1400, 1410, 1500, 1509, 1510, 1600, 1690, 1695, "
						 "1700, 1709, 1710, 1715, 1720, 1800)";
				return false;
			}
			options->game_play_version = int32_t(number);
		}
		else if (option == "--scoring")
		{
			if (!parse_number(text, 0, INT16_MAX, &number))
			{
				*error = "--scoring takes a scoring type from 0";
				return false;
			}
			options->scoring = int32_t(number);
		}
		else if (option == "--seed")
		{
			if (!parse_number(text, 0, UINT32_MAX, &number))
			{
				*error = "--seed takes a number from 0 to 4294967295";
				return false;
			}
			options->seed = uint32_t(number);
		}
		else if (!parse_number(text, option == "--runs" || option == "--render-every" ? 1 : 0, INT32_MAX, &number))
		{
			*error = option + (option == "--runs" || option == "--render-every" ? " takes a count of 1 or more" : " takes a count of 0 or more");
			return false;
		}
		else if (option == "--ticks") options->ticks = int32_t(number);
		else if (option == "--digest-every") options->digest_every = int32_t(number);
		else if (option == "--camera") options->camera_every = int32_t(number);
		else if (option == "--time-limit") options->time_limit = int32_t(number);
		else if (option == "--render-every") options->render_every = int32_t(number);
		else options->runs = int32_t(number);
	}
	if (options->game_folder.empty() || (options->map.empty() && options->film_path.empty()))
	{
		*error = "--game-folder and --map (or --film) are required";
		return false;
	}
	if (!options->film_path.empty() && (options->host_players > 0 || !options->join_address.empty() || !options->lobby_address.empty()))
	{
		*error = "--film plays alone: no --host, --join or --lobby";
		return false;
	}
	if (!options->lobby_address.empty() && (options->lobby_user.empty() || options->lobby_password_file.empty() || !options->join_address.empty()))
	{
		*error = "--lobby takes --user and --password-file, and no --join";
		return false;
	}
	// Clicks resolve on the last rendered frame.
	if (!options->input_path.empty() && options->render_width == 0)
	{
		*error = "--input needs --render";
		return false;
	}
	if (!options->input_path.empty() && (options->host_players > 0 || !options->join_address.empty()))
	{
		*error = "--input plays local games only";
		return false;
	}
	return true;
}

int run_headless(const headless_options &options, FILE *output, FILE *errors)
{
	headless_globals.output = output;
	headless_globals.statistics_name = options.statistics_name;
	std::vector<headless_order> orders;
	headless_record_header recorded;
	std::string error;
	if (!options.orders_path.empty() && !read_headless_orders(options.orders_path.c_str(), &orders, &recorded, &error))
	{
		fprintf(errors, "vael-headless: %s\n", error.c_str());
		return 1;
	}
	// An output that is an input would overwrite the orders before they play.
	for (const std::string *output_path : {&options.record_path, &options.sound_log_path})
	{
		if (same_file(*output_path, options.orders_path) || same_file(*output_path, options.input_path))
		{
			fprintf(errors, "vael-headless: %s is the %s file: it cannot be written as well\n", output_path->c_str(),
				same_file(*output_path, options.orders_path) ? "orders" : "input");
			return 1;
		}
	}
	if (same_file(options.record_path, options.sound_log_path))
	{
		fprintf(errors, "vael-headless: %s cannot be both the record and the sound log\n", options.record_path.c_str());
		return 1;
	}
	std::vector<headless_input_event> input;
	if (!options.input_path.empty() && !read_headless_input(options.input_path.c_str(), &input, &error))
	{
		fprintf(errors, "vael-headless: %s\n", error.c_str());
		return 1;
	}
#ifndef VAEL_TRACE_RANDOM
	if (options.trace_random)
	{
		fprintf(errors, "vael-headless: this build does not trace random draws (configure with -DVAEL_TRACE_RANDOM=ON)\n");
		return 1;
	}
#endif
	FILE *sound_log = nullptr;
	if (!options.sound_log_path.empty())
	{
		sound_log = fopen(options.sound_log_path.c_str(), "w");
		if (!sound_log)
		{
			fprintf(errors, "vael-headless: %s cannot be written: %s\n", options.sound_log_path.c_str(), strerror(errno));
			return 1;
		}
	}
	FILE *recording = nullptr;
	if (!options.record_path.empty())
	{
		recording = fopen(options.record_path.c_str(), "w");
		if (!recording)
		{
			fprintf(errors, "vael-headless: %s cannot be written: %s\n", options.record_path.c_str(), strerror(errno));
			if (sound_log) fclose(sound_log);
			return 1;
		}
	}

	if (!headless_globals.initialized)
	{
		if (chdir(options.game_folder.c_str()) != 0)
		{
			fprintf(errors, "vael-headless: no game folder %s: %s\n", options.game_folder.c_str(), strerror(errno));
			if (recording) fclose(recording);
			if (sound_log) fclose(sound_log);
			return 1;
		}
		register_units_with_world();
		register_map_actions_with_world();
		register_render_with_world();
		headless_globals.sound_playing = sound_log != nullptr || options.openal_sound;
		register_sound_with_world(options.openal_sound ? get_openal_back_end() : sound_log ? get_sound_recording_back_end() : nullptr);
		shell_services shell = {};
		shell.vael_game_is_over = note_game_over;
		shell.restoring_from_saved_game = headless_restoring_from_saved_game;
		// The runner stands in for the shell's camera control: it keeps the
		// camera control flags and steps a scripted flight once a tick.
		shell.get_camera_control_flags = [] { return headless_globals.camera_control_flags; };
		shell.set_camera_control_flags = [](uint32_t flags) { headless_globals.camera_control_flags = flags; };
		// The player's input (--input) is the shell's: its live controls and
		// the overhead map's press.
		shell.get_input_definition = shell_get_input_definition;
		shell.get_mouse_controls = shell_get_mouse_controls;
		shell.get_overhead_map_click_location = headless_overhead_map_click_location;
		// The camera's edge check with limited terrain visibility looks at the overhead map's view trapezoid.
		shell.get_overhead_map_view_projection_corners = shell_get_overhead_map_view_projection_corners;
		shell.handle_map_action_camera_control = [] {
			if (headless_globals.camera_control_flags & _camera_controlled_by_map_actions_flag) handle_observer_movement_actions();
		};
		register_shell_services(&shell);
		dialog_services dialogs = {};
		dialogs.get_mesh_display_name_in_plugin_list = mesh_display_name;
		register_dialog_services(&dialogs);
		network_services network = {};
		network.record_incoming_command = record_taken_command;
		register_network_services(&network);
		if (headless_films_in_use(options))
		{
			headless_register_films();
			if (!headless_place_film(options, errors))
			{
				if (recording) fclose(recording);
				if (sound_log) fclose(sound_log);
				return 1;
			}
		}
		// What the game queues outgoing by itself is not recorded.
		game_unit_hooks made_by_the_game = {};
		made_by_the_game.broadcast_formation_definition = [] {
			broadcast_formation_definition();
			note_outgoing_origin(true);
		};
		made_by_the_game.queue_sync_command = [] {
			queue_sync_command();
			note_outgoing_origin(true);
		};
		register_game_unit_hooks(&made_by_the_game);
		initialize_vael();
		// The game installs its crash handler at start; the runner only to crash.
		if (options.crash_at_tick >= 0) initialize_crash_handler();
		// The shell scans the installed plugins before it offers maps.
		tag_files_update_available_plugins();
		headless_globals.initialized = true;
	}

	tag mesh_tag = NONE_TAG;
	int16_t plugin_index = NONE;
	new_game_data record = {};
	if (options.film_path.empty())
	{
		if (!find_map(options.map, &mesh_tag, &plugin_index))
		{
			fprintf(errors, "vael-headless: no map named '%s' in %s\n", options.map.c_str(), options.game_folder.c_str());
			if (recording) fclose(recording);
			if (sound_log) fclose(sound_log);
			return 1;
		}
		build_record(options, mesh_tag, plugin_index, &record);
	}
	const headless_record_header header = record_header_of(options, record);
	if (options.film_path.empty() && recorded.present && !record_header_matches(recorded, header, mesh_tag, errors))
	{
		if (recording) fclose(recording);
		if (sound_log) fclose(sound_log);
		return 1;
	}
	if (recording && options.film_path.empty()) fprintf(recording, "%s\n", format_headless_record_header(header).c_str());

	set_headless_recording(recording);
	if (headless_globals.sound_playing) sound_recording_set_log(sound_log);
	if (options.trace_random) set_random_trace(trace_draw);
	int status = 0;
	if (options.host_players > 0 || !options.join_address.empty() || !options.lobby_address.empty())
	{
		status = play_network_game(options, record, orders, output, errors);
		if (status == 0 && !headless_finish_films(options, errors)) status = 1;
	}
	else
	{
		const bool films = headless_films_in_use(options);
		for (int32_t run = 1; run <= options.runs && status == 0; ++run)
		{
			if (options.runs > 1) fprintf(output, "run %d\n", int(run));
			headless_film_run film_run = {};
			if (films && !headless_start_film(options, &record, &film_run, errors))
			{
				status = 1;
				break;
			}
			status = play_once(options, record, orders, input, output, errors, films ? &film_run : nullptr);
			if (status == 0 && films && !headless_finish_films(options, errors)) status = 1;
		}
	}
	set_random_trace(nullptr);
	const bool recording_failed = headless_recording_failed();
	set_headless_recording(nullptr);
	sound_recording_set_log(nullptr);
	// A full disk shows at the latest when the file is closed.
	if (recording && (recording_failed | (fflush(recording) != 0) | (ferror(recording) != 0) | (fclose(recording) != 0)))
	{
		fprintf(errors, "vael-headless: the record %s could not be written: %s\n", options.record_path.c_str(), strerror(errno));
		status = 1;
	}
	if (sound_log && ((fflush(sound_log) != 0) | (ferror(sound_log) != 0) | (fclose(sound_log) != 0)))
	{
		fprintf(errors, "vael-headless: the sound log %s could not be written: %s\n", options.sound_log_path.c_str(), strerror(errno));
		status = 1;
	}
	fflush(output);
	return status;
}
