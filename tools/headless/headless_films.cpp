// headless_films: vael-headless's film options over the game's recorder.
#include "headless_films.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "bitmaps.h"
#include "errors.h"
#include "film_format.h"
#include "films_registration.h"
#include "game.h"
#include "headless_orders.h"
#include "headless_runner.h"
#include "recording.h"
#include "render.h"
#include "saved_games.h"
#include "services_network.h"
#include "tag_file_format.h"
#include "tag_files.h"
#include "tag_groups.h"

namespace fs = std::filesystem;

namespace
{

// File-scope copy of run->restoring, for headless_restoring_from_saved_game, which gets no run to
// look at. headless_start_film sets it and headless_film_frame clears it together with the run's
// own flag, so the two must change together.
bool restoring_now = false;

// Both recorders: the runner's own (--record) and the game's.
void record_in_both(const command_header *command)
{
	record_taken_command(command);
	film_record_incoming_command(command);
}

// False only when the file cannot be opened, with errno left for the caller's message. An empty
// file gives true and no bytes, so callers compare the size with TAG_HEADER_SIZE before they
// decode a header.
bool read_file(const std::string &path, std::vector<uint8_t> *bytes)
{
	std::ifstream in(path, std::ios::binary);
	if (!in) return false;
	bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
	return true;
}

// The file of a local tag in the game folder.
std::string local_tag_path(int32_t tag_index)
{
	// The path is relative, group folder then file name, so it holds only while the working
	// directory is the game folder.
	return (fs::path(tag_group_get_name(tag_file_get_header_group(tag_index))) / tag_file_full_filename_get(tag_index)).string();
}

bool copy_out(const std::string &from, const std::string &to, FILE *errors)
{
	std::error_code failure;
	// A film given from inside the game folder is its own destination. Copying a file onto itself
	// is an error, so this case counts as already done.
	if (fs::exists(to) && fs::equivalent(from, to, failure)) return true;
	fs::copy_file(from, to, fs::copy_options::overwrite_existing, failure);
	if (failure) fprintf(errors, "vael-headless: %s cannot be written: %s\n", to.c_str(), failure.message().c_str());
	return !failure;
}

} // namespace

bool headless_films_in_use(const headless_options &options)
{
	// A negative tick means the option was not given; tick 0 is a real request.
	return !options.record_film_path.empty() || !options.film_path.empty() || options.save_at_tick >= 0 || options.crash_at_tick >= 0;
}

void headless_register_films(void)
{
	register_films_with_world();
	network_services network = {};
	network.record_incoming_command = record_in_both;
	register_network_services(&network);
	// Commands from peers go to the film recorder alone, while the hook above feeds both
	// recorders.
	set_peer_command_recorder(film_record_incoming_command);
}

bool headless_place_film(const headless_options &options, FILE *errors)
{
	if (options.film_path.empty()) return true;
	std::vector<uint8_t> bytes;
	if (!read_file(options.film_path, &bytes))
	{
		fprintf(errors, "vael-headless: no film %s: %s\n", options.film_path.c_str(), strerror(errno));
		return false;
	}
	tag_header header = {};
	if (bytes.size() >= TAG_HEADER_SIZE) tag_header_decode(bytes.data(), &header);
	// Ends the name even when the header fills the whole field, so strchr and the path built below
	// stop inside it. A file shorter than a header leaves the zeroed name, which the next test
	// refuses too.
	header.name[TAG_NAME_LENGTH] = 0;
	// The name in the header, not that of the given file, becomes the file name in the game
	// folder. A slash or a leading dot is refused so that the copy lands directly in that folder:
	// "../x" fails on both counts.
	if (bytes.size() < TAG_HEADER_SIZE || (header.group_tag != RECORDING_GROUP_TAG && header.group_tag != SAVE_GAME_GROUP_TAG) ||
		!header.name[0] || header.name[0] == '.' || strchr(header.name, '/'))
	{
		fprintf(errors, "vael-headless: %s is no film or saved game\n", options.film_path.c_str());
		return false;
	}
	recording_check check;
	char reason[RECORDING_REASON_SIZE];
	// The size test above must come first: the subtraction is unsigned and would wrap for a file
	// shorter than the header.
	if (!check_recording(bytes.data() + TAG_HEADER_SIZE, int32_t(bytes.size() - TAG_HEADER_SIZE), &check, reason, sizeof(reason)))
	{
		fprintf(errors, "vael-headless: the film %s is refused: %s\n", options.film_path.c_str(), reason);
		return false;
	}
	const fs::path folder = tag_group_get_name(header.group_tag);
	std::error_code failure;
	// The error is not read here; if the folder is missing, copy_out fails next and prints the
	// reason.
	fs::create_directories(folder, failure);
	return copy_out(options.film_path, (folder / header.name).string(), errors);
}

bool headless_start_film(const headless_options &options, new_game_data *record, headless_film_run *run, FILE *errors)
{
	*run = {};
	if (options.film_path.empty()) return true;
	std::vector<uint8_t> bytes;
	read_file(options.film_path, &bytes);
	tag_header header = {};
	if (bytes.size() >= TAG_HEADER_SIZE) tag_header_decode(bytes.data(), &header);
	header.name[TAG_NAME_LENGTH] = 0;
	tag_file_info info;
	tag_file_info_new(&info);
	// The film is found again by the group and name in its header, the same pair that
	// headless_place_film used for the copy, so that call has to come first.
	info.group_tag = header.group_tag;
	strlcpy(info.name, header.name, sizeof(info.name));
	int32_t tag_index = NONE;
	if (tag_file_enumerate(&info, &tag_index, 1) < 1 || tag_index == NONE)
	{
		fprintf(errors, "vael-headless: the film %s was not found among the game's\n", options.film_path.c_str());
		return false;
	}
	bool started;
	if (header.group_tag == RECORDING_GROUP_TAG)
	{
		// A recording starts by its subgroup and replays to its end; a saved game starts by its
		// tag index and also fills in the saved tick, camera and zoom that headless_film_frame
		// needs later.
		started = private_start_replay(tag_file_get_header_subgroup(tag_index), record, true);
		run->playing_film = started;
	}
	else
	{
		saved_console_line lines[SAVED_CONSOLE_LINE_COUNT];
		int16_t count = 0;
		started = continue_saved_game_from_header(tag_index, record, &run->save_ticks, &run->observer, &run->zoom_factor, lines, &count);
		run->restoring = started;
	}
	if (!started) fprintf(errors, "vael-headless: the film %s could not be started (see the log)\n", options.film_path.c_str());
	restoring_now = run->restoring;
	return started;
}

void headless_film_map_started(const headless_film_run &run)
{
	// One tick a frame, so that every tick of the restore has its digest line.
	if (run.restoring) set_maximum_ticks_per_frame(1);
}

bool headless_film_frame(const headless_options &options, headless_film_run *run, FILE *errors)
{
	if (run->restoring && film_replay_over())
	{
		// As the shell goes on after a restore: a local game at the saved camera.
		set_maximum_ticks_per_frame(NONE);
		game->type = _game_type_local;
		set_maximum_ticks_per_frame(NONE);
		game->local_time.store(game->target_time);
		const fixed zoom = run->zoom_factor;
		set_actual_observer_location_and_zoom(&run->observer, &zoom);
		// Clearing the flag makes this block run once. It comes before the --save-at test, so a
		// save can already happen in the frame that ends the restore.
		run->restoring = false;
		restoring_now = false;
	}
	// A film is done at its ending time (the game would run on, fed nothing).
	if (run->playing_film && (film_replay_over() || game->game_time >= get_replay_end_time())) return false;
	// The test is "at or past" because one frame may advance several ticks: with --save-at 100, a
	// frame from 98 to 102 saves at 102.
	if (options.save_at_tick >= 0 && !run->saved && !run->restoring && game->game_time >= options.save_at_tick)
	{
		// Set before the attempt, so a failed save is reported once and not tried again each
		// frame.
		run->saved = true;
		bitmap_data *picture = render_screenshot(SAVE_GAME_SNAPSHOT_WIDTH, SAVE_GAME_SNAPSHOT_HEIGHT);
		// The save is named after the target file, without its folders: "out/a.sav" gives "a.sav".
		// A path ending in a slash has no file name and falls back to "headless save".
		const std::string name = fs::path(options.save_path).filename().string().substr(0, TAG_NAME_LENGTH);
		const int32_t tag_index = save_game_as(name.empty() ? "headless save" : name.c_str(), picture);
		if (picture) dispose_pointer(picture);
		if (tag_index == NONE) fprintf(errors, "vael-headless: the game could not be saved at tick %d (see the log)\n", int(game->game_time));
		else copy_out(local_tag_path(tag_index), options.save_path, errors);
	}
	if (options.crash_at_tick >= 0 && game->game_time >= options.crash_at_tick)
	{
		// A process killed by a signal loses what its stdio buffers still hold, so all output
		// streams are flushed first.
		fflush(nullptr);
		raise(SIGSEGV);
	}
	return true;
}

bool headless_film_gives_order(const headless_film_run &run, int32_t tick)
{
	if (run.playing_film) return false;
	// With a saved tick of 500, an order for tick 499 is withheld, since the restore replays that
	// part, and one for 500 is given. In a new game save_ticks is 0 and every order passes.
	return run.save_ticks <= 0 || tick >= run.save_ticks;
}

bool headless_finish_films(const headless_options &options, FILE *errors)
{
	if (options.record_film_path.empty()) return true;
	const tag subgroup = get_last_recording_subgroup();
	// Without a recording there is no subgroup to open, and both cases end in the same message.
	const int32_t tag_index = subgroup == NONE_TAG ? NONE : tag_file_open(RECORDING_GROUP_TAG, subgroup);
	if (tag_index == NONE)
	{
		fprintf(errors, "vael-headless: no film was recorded (see the log)\n");
		return false;
	}
	return copy_out(local_tag_path(tag_index), options.record_film_path, errors);
}

bool headless_restoring_from_saved_game(void)
{
	return restoring_now;
}
