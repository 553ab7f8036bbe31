// headless_runner: plays a map with no window and no timer thread.
//
// The game record comes from get_default_new_game_data (a local game) with
// the map, the seed and two human players, the first of them this machine's;
// the map starts through initialize_vael_for_new_map; local time is stepped
// by hand, one local tick a frame, and update_vael runs until the tick count
// (or the game's end); then the map is disposed.
//
// Output, one line each: "tick <n> <digest>" every `digest_every` game ticks
// (16 hexadecimal digits of compute_world_digest), "random <tick>
// <file>:<line> <function> <value>" for every synchronised draw when tracing
// (scripts/trace-diff compares two such traces), and last
// "end ticks=<n> digest=<digest>". --input plays the player's timed keys
// and clicks through the shell's input layer and the selection
// (headless_input.h); its orders are recorded like the file's. With --camera the camera runs a frame
// after every tick (its millisecond clock stepped with local time) and
// "camera <tick> x=<x> y=<y> z=<z> yaw=<yaw> pitch=<pitch> zoom=<zoom>"
// (the last view's location in world units and 16-bit angles, the zoom as
// 16.16) is printed every `camera_every` game ticks. With --statistics the
// game's statistics file is written as the game ends (recording_stats/<name>.csv
// in the game folder, the folder made when missing); --player-name names the
// players in order, --time-limit (ticks, 0 untimed) and --scoring replace the
// game's defaults. After every frame the
// local effects run as the renderer's pass would run them (the local
// projectile groups by the frame's game ticks, splashes on the water within
// 12 cells of the camera; nothing is drawn); --no-local-effects makes no
// local groups and no weather particles at all, which must leave every
// digest as it is. With --render WxH (and --render-every K) every K-th
// frame draws the observer's view with the renderer into a screen in
// memory, whose pass then runs the local effects, and prints "frame <tick>
// <hash>" (64-bit FNV-1a of the pixels, 16 hexadecimal digits); the digests
// stay those of the run without it. --map-action-log prints every map
// action debug and error line (debugging switched on or not, as the game
// writes them to its log) as "map_action <tick> <text>", the digests
// unchanged; --game-type demo plays the map as the main menu's backdrop;
// --game-play-version gives the game that version through its record's
// options. The sound subsystem is registered as the game registers it,
// silent; with --sound-log the recording back end plays (sound_recording.h)
// and writes a line per queued buffer and freed channel into FILE, the sound
// manager running a pass after every frame, which must leave every digest as
// it is; --sound openal plays through OpenAL (loaded as the game loads
// it; silent where it is missing) in the same way. The first run of a
// process chooses the back end for all of them.
// With several runs in one process each
// run's lines follow a "run <k>" line. Errors go to `errors` with exit
// status 1.
#pragma once

#include <cstdint>
#include <cstdio>

struct bitmap_data;
struct view_data;
struct new_game_data;
#include <string>
#include <vector>

struct headless_options
{
	std::string game_folder;
	std::string map;          // a map's name or printed name, or its 4-character mesh tag
	uint32_t seed = 0xdeadbeefu;
	int32_t ticks = 3000;
	int32_t digest_every = 0; // 0: only the end line
	std::string orders_path;  // "" for none
	std::string input_path;   // "" for none: the player's timed input (headless_input.h); needs --render
	std::string record_path;  // "" for none
	bool trace_random = false;
	int32_t runs = 1;         // the same game this many times in this process
	int32_t camera_every = 0; // 0: the camera does not run
	std::string statistics_name; // "" for no statistics file
	std::vector<std::string> player_names; // the players' names in order ("Player <n>" for the others)
	int32_t time_limit = -1; // ticks; -1 keeps the default, 0 untimed
	int32_t scoring = -1; // -1 keeps the default
	bool local_effects = true; // false: no local projectile groups or weather particles
	// --render WxH [--render-every K]: every K-th frame draws the observer's
	// view into a screen in memory of that size (32-bit pixels unless
	// render_encoding says 565 or 555) in place of the runner's own
	// local-effects pass, and prints "frame <tick> <hash>".
	int16_t render_width = 0, render_height = 0; // 0: no rendering
	int32_t render_every = 1;
	int16_t render_encoding = 3; // _32bit_encoding
	// In-process callers: the view before it is drawn (a camera of their
	// own), and the finished frame.
	void (*adjust_render_view)(view_data *view, void *user) = nullptr;
	void (*after_render)(int32_t game_time, const bitmap_data *frame, void *user) = nullptr;
	void *render_user = nullptr;
	uint32_t local_random_seed = 0; // in-process: non-zero restarts the local generator at map start (repeatable pictures)
	bool map_action_log = false; // every map action debug and error line as "map_action <tick> <text>"
	bool demo = false; // a demo game (the menu's backdrop: the attack planner fights, no script runs)
	int32_t game_play_version = -1; // -1: the game's own; else one a game can have, chosen through the record
	std::string sound_log_path; // "" for none (silent)
	bool openal_sound = false; // --sound openal
	// Called after every frame that ran game ticks, with the game time: tests
	// in the runner's process look at the world there. None by default.
	void (*after_ticks)(int32_t game_time, void *user) = nullptr;
	void *after_ticks_user = nullptr;
	// In-process callers: the team of every human player in order (the
	// first of each team its captain; player 0 local); empty: the two
	// players of teams 0 and 1.
	std::vector<int16_t> player_teams;
	// A network game (headless_network.cpp): --host N waits for N players
	// (itself included) on --port, --join ADDRESS[:PORT] joins one; both with
	// --password. Frames are paced by the machine clock, only the local
	// slot's orders of the file are given, "tick <n> <digest> seed <s>" is
	// printed every 512 ticks (or --digest-every). Exit status 0 at the game's end, 2 when the
	// join fails (the reason printed), 3 when the host is lost.
	int32_t host_players = 0; // 0: not hosting
	std::string join_address; // "" : not joining
	int32_t port = 3453;
	std::string password;
	// In-process callers of a network game: the game's end as the shell
	// meets it, once the game stopped by itself (its end, or --ticks as a
	// player leaving early) with its endgame state: the map disposed, the
	// session still up (no wait for the clients to leave). What the call
	// leaves of the session is set down after it.
	void (*network_game_ended)(new_game_data *record, int16_t endgame_state, void *user) = nullptr;
	void *network_game_ended_user = nullptr;
	// --lobby HOST:PORT --user NAME --password-file FILE (headless_lobby.h):
	// the game is arranged through the online lobby; with --host it is
	// listed there, without it the first listed game is joined.
	std::string lobby_address; // "" : no lobby
	std::string lobby_user;
	std::string lobby_password_file;
	bool help = false; // --help or -h: print headless_help() and exit 0
	// Films and saved games through the game's recorder (headless_films.h).
	std::string record_film_path; // --record-film FILE, "" none
	std::string film_path;        // --film FILE, "" none
	int32_t save_at_tick = -1;    // --save-at TICK FILE
	std::string save_path;
	int32_t crash_at_tick = -1;   // --crash-at TICK
};

// false with a message for an unknown option or a bad value.
bool parse_headless_options(int argument_count, char **arguments, headless_options *options, std::string *error);
const char *headless_usage(void);
// The usage with every option, its default and example command lines.
const char *headless_help(void);

// The hash "frame" lines print: 64-bit FNV-1a of a frame's pixels, row by row.
uint64_t headless_frame_hash(const bitmap_data *frame);

// The exit status: 0, or 1 after a message on `errors`.
int run_headless(const headless_options &options, FILE *output, FILE *errors);

struct new_game_data;
struct headless_order;
// The network game of --host or --join with the record of the map (the
// host's parameters travel to the others); the exit status.
int play_network_game(const headless_options &options, const new_game_data &record, const std::vector<headless_order> &orders, FILE *output, FILE *errors);
// Whether the shell was told the game is over (the runner's note).
bool headless_game_is_over(void);
void headless_reset_game_over(void);
