// cutscenes: movies played by the external player "ffplay" while the game
// waits.
#include "cutscenes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "child_process.h"
#include "errors.h"
#include "life_cycle.h"
#include "mesh.h"

namespace
{

// The order is the search order, and a position here is the format index that find_cutscene counts
// through before it turns to the archive.
const char *const cutscene_formats[NUMBER_OF_CUTSCENE_FORMATS] = {"mov", "smk", "mpg"};

struct cutscene_globals
{
	ffplay_options options;
	bool failure_logged; // the player's warning, once a run
	cutscene_shell_calls shell_calls;
	void (*release_map)(void);
};

void release_loaded_map(void)
{
	dispose_vael_from_old_map();
}

// release_map starts with a real procedure and set_cutscene_map_release keeps it so, which is why
// cutscene_display calls it without a test.
cutscene_globals cutscenes = {{}, false, {nullptr, nullptr}, release_loaded_map};

uint32_t load_be32(const uint8_t *p)
{
	// Big-endian: the bytes 0, 0, 1, 2 give 258. Each byte is widened to unsigned before its shift
	// so that a high first byte cannot run into a sign bit.
	return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The data volume folder is a location only once its volume is named.
bool location_in_use(int16_t location)
{
	if (location != _file_reference_cd_relative) return true;
	char full_path[MAXIMUM_FILENAME_LENGTH + 1];
	// The root path is resolved as a probe: a result of just "/" or nothing means that no volume
	// has been named.
	file_location_get_full_path(location, "/", full_path);
	return strcmp(full_path, "/") != 0 && full_path[0];
}

void make_cutscene_reference(file_reference *reference, int16_t location, const char *file_name)
{
	file_reference_create(reference, location);
	file_reference_add_directory(reference, CUTSCENE_FOLDER_NAME);
	file_reference_set_name(reference, file_name);
}

// "cutscenes/FILE" under the program's folder, then under the data volume folder.
bool find_cutscene_file(file_reference *reference, const char *file_name)
{
	// The order gives a file in the program's folder precedence over one of the same name on the
	// data volume.
	for (int16_t location : {int16_t(_file_reference_application_relative), int16_t(_file_reference_cd_relative)})
	{
		if (!location_in_use(location)) continue;
		make_cutscene_reference(reference, location, file_name);
		if (file_exists(reference)) return true;
	}
	return false;
}

bool read_from_file(void *context, int64_t position, int32_t count, void *buffer)
{
	return file_read_from_position(static_cast<file_reference *>(context), position, count, buffer);
}

// Copies `size` bytes at `offset` of `archive` into a new file `name`.smk,
// written under a temporary name and renamed into place whole.
bool copy_out(file_reference *archive, int64_t offset, int64_t size, const char *name, file_reference *scene)
{
	char final_name[CUTSCENE_NAME_SIZE + 8], part_name[CUTSCENE_NAME_SIZE + 16];
	snprintf(final_name, sizeof(final_name), "%s.smk", name);
	snprintf(part_name, sizeof(part_name), "%s.smk.part", name);
	file_reference copy;
	// The copy goes into the program's own cutscenes folder, so a later search finds it there as
	// an ordinary smk file without opening the archive. A half-written copy ends in .part, a name
	// the search does not look for.
	make_cutscene_reference(&copy, _file_reference_application_relative, part_name);
	if (!file_create(&copy) || !file_open(&copy, _permission_write_flag)) return false;
	bool copied = true;
	// At most 64 KB at a time: 70000 bytes go as 65536 and then 4464. A size of 0 skips the loop.
	std::vector<uint8_t> buffer(size_t(std::min<int64_t>(size, 1 << 16)));
	for (int64_t done = 0; copied && done < size;)
	{
		const int32_t count = int32_t(std::min<int64_t>(size - done, int64_t(buffer.size())));
		copied = file_read_from_position(archive, offset + done, count, buffer.data()) && file_write(&copy, count, buffer.data());
		done += count;
	}
	// The close stands first so that it runs even after a failed copy, and a failing close counts
	// as a failed copy.
	copied = file_close(&copy) && copied;
	if (!copied || !file_rename(&copy, final_name))
	{
		log_message(VAEL_HERE, "couldn't copy the cutscene '%s' out of the archive", name);
		file_delete(&copy);
		return false;
	}
	*scene = copy;
	return true;
}

// Step 4: the player, once its options are known.
void probe_player(void)
{
	ffplay_options &options = cutscenes.options;
	options = ffplay_options{};
	// Set before the player runs, so the probe happens once even when the player is missing; the
	// help stays empty then and no optional flag is passed.
	options.initialized = true;
	const char *arguments[] = {CUTSCENE_PLAYER_NAME, "-h", nullptr};
	// Bounds on output and time keep a player that hangs or floods its output from holding up the
	// game.
	const child_process_limits limits = {FFPLAY_HELP_MAXIMUM_BYTES, FFPLAY_HELP_MAXIMUM_MILLISECONDS};
	std::string help;
	run_child_process(arguments, &help, &limits);
	parse_ffplay_help(help.data(), help.size(), &options);
	options.initialized = true;
}

bool play_movie(const char *path)
{
	// The pointer and the screen are given up before the player opens its full-screen window.
	// Either call may be unset.
	if (cutscenes.shell_calls.set_grab_mode) cutscenes.shell_calls.set_grab_mode(false);
	if (cutscenes.shell_calls.set_windowed_mode) cutscenes.shell_calls.set_windowed_mode(true);
	if (!cutscenes.options.initialized) probe_player();
	std::vector<const char *> arguments = {CUTSCENE_PLAYER_NAME, "-fs"};
	// These flags are passed only when the player's own help text named them.
	if (cutscenes.options.autoexit) arguments.push_back("-autoexit");
	if (cutscenes.options.exitonkeydown) arguments.push_back("-exitonkeydown");
	if (cutscenes.options.exitonmousedown) arguments.push_back("-exitonmousedown");
	arguments.push_back(path);
	arguments.push_back(nullptr);
	const child_process_result result = run_child_process(arguments.data(), nullptr, nullptr);
	// A player that could not run, ended abnormally or returned a nonzero status counts as a
	// failure, and cutscene_display goes on to the next format.
	if (result.exited && result.status == 0) return true;
	if (!cutscenes.failure_logged)
	{
		cutscenes.failure_logged = true;
		// The warning shows the file name without its folders.
		const char *slash = strrchr(path, '/');
		log_message(nullptr, 0, "Warning: Failed to play cutscene '%s' using %s - make sure FFmpeg is installed.", slash ? slash + 1 : path,
			CUTSCENE_PLAYER_NAME);
	}
	return false;
}

// The caller's name, checked, as a copy to cut; false (logged) when refused.
bool accepted_copy(const char *name, char *copy)
{
	if (!name || !cutscene_name_acceptable(name, CUTSCENE_NAME_SIZE))
	{
		char shown[CUTSCENE_NAME_SIZE + 1] = {};
		if (name)
		{
			// Control characters are shown as question marks so that a refused name cannot break
			// up the log line. The loop stops at the size limit because the name may lack a
			// terminator, and the zeroed extra byte ends the text.
			for (size_t i = 0; i < CUTSCENE_NAME_SIZE && name[i]; ++i) shown[i] = (name[i] < 0x20 || name[i] == 0x7f) ? '?' : name[i];
		}
		log_message(VAEL_HERE, "refused the cutscene name '%s'", shown);
		return false;
	}
	// Fits whole, since the check found the terminator within CUTSCENE_NAME_SIZE.
	strlcpy(copy, name, CUTSCENE_NAME_SIZE);
	return true;
}

} // namespace

void set_cutscene_shell_calls(const cutscene_shell_calls *calls)
{
	cutscenes.shell_calls = calls ? *calls : cutscene_shell_calls{nullptr, nullptr};
}

void set_cutscene_map_release(void (*release)(void))
{
	cutscenes.release_map = release ? release : release_loaded_map;
}

bool cutscene_name_acceptable(const char *name, size_t size)
{
	if (!name) return false;
	// The terminator is looked for within size first; the loop and strstr below rely on it and
	// would otherwise run past the buffer.
	const void *end = memchr(name, 0, size);
	if (!end || name[0] == 0) return false;
	for (const char *p = name; *p; ++p)
	{
		const unsigned char c = static_cast<unsigned char>(*p);
		if (c < 0x20 || c == 0x7f || c == '/' || c == '\\') return false;
	}
	// With separators refused above, this keeps the name a plain file name inside the cutscenes
	// folder. It also refuses a harmless "intro..mov".
	return !strstr(name, "..");
}

bool find_cutscene(file_reference *reference, char *name, int16_t *format_index)
{
	// Cuts the extension off in the caller's own buffer, "intro.mov" becoming "intro", so name
	// must be a writable copy.
	if (char *dot = strrchr(name, '.')) *dot = 0;
	int16_t index = format_index ? *format_index : 0;
	for (; index < NUMBER_OF_CUTSCENE_FORMATS; ++index)
	{
		char file_name[CUTSCENE_NAME_SIZE + 8];
		snprintf(file_name, sizeof(file_name), "%s.%s", name, cutscene_formats[index]);
		if (find_cutscene_file(reference, file_name))
		{
			// Leaves the index just past the match so that the next call resumes there: a hit on
			// smk, index 1, stores 2, and the next search begins with mpg.
			if (format_index) *format_index = int16_t(index + 1);
			return true;
		}
	}
	if (index != _cutscene_format_archive) return false;
	// Advanced before the extraction, whatever its outcome, so that a further call finds the index
	// past the archive and returns false. That ends the loop in cutscene_display.
	if (format_index) *format_index = int16_t(index + 1);
	return extract_qdx_cutscene(reference, name);
}

bool locate_cutscene_archive_entry(cutscene_archive_read_proc read, void *context, int64_t file_size, const char *name,
	int64_t *data_offset, int64_t *data_size)
{
	uint8_t header[CUTSCENE_ARCHIVE_COUNT_OFFSET + 2];
	// A file too short to hold the header up to its count is refused before anything is read.
	if (file_size < int64_t(sizeof(header)) || !read(context, 0, int32_t(sizeof(header)), header)) return false;
	const int64_t table = load_be32(header + CUTSCENE_ARCHIVE_TABLE_OFFSET);
	const int32_t count = int32_t(uint32_t(header[CUTSCENE_ARCHIVE_COUNT_OFFSET]) << 8 | header[CUTSCENE_ARCHIVE_COUNT_OFFSET + 1]);
	for (int32_t i = 0; i < count; ++i)
	{
		// Worked out in 64 bits, since a table offset near 4 GB plus the entries would wrap in 32.
		const int64_t at = table + int64_t(i) * CUTSCENE_ARCHIVE_ENTRY_SIZE;
		// Entries lie at rising offsets, so once one passes the end of the file all later ones do
		// too and the search stops.
		if (at + CUTSCENE_ARCHIVE_ENTRY_SIZE > file_size)
		{
			log_message(VAEL_HERE, "cutscene archive entries #%d and on lie outside the file", int(i));
			return false;
		}
		uint8_t entry[CUTSCENE_ARCHIVE_ENTRY_SIZE];
		if (!read(context, at, CUTSCENE_ARCHIVE_ENTRY_SIZE, entry)) return false;
		// Compares exactly four bytes without looking for a terminator, so name must have at least
		// four; extract_qdx_cutscene checks for that length.
		if (memcmp(entry + CUTSCENE_ARCHIVE_ENTRY_SUBGROUP_OFFSET, name, 4) != 0) continue;
		const int64_t offset = load_be32(entry + CUTSCENE_ARCHIVE_ENTRY_DATA_OFFSET);
		const int64_t size = load_be32(entry + CUTSCENE_ARCHIVE_ENTRY_DATA_SIZE_OFFSET);
		// Bad data bounds spoil just this entry, so the search goes on and a later entry of the
		// same name can still match.
		if (offset + size > file_size)
		{
			log_message(VAEL_HERE, "cutscene archive entry #%d lies outside the file", int(i));
			continue;
		}
		*data_offset = offset;
		*data_size = size;
		return true;
	}
	return false;
}

bool extract_qdx_cutscene(file_reference *scene, const char *name)
{
	if (!name || strlen(name) != 4) return false;
	file_reference archive;
	make_cutscene_reference(&archive, _file_reference_application_relative, CUTSCENE_ARCHIVE_NAME);
	if (!file_exists(&archive) || !file_open(&archive, _permission_read_flag)) return false;
	int64_t offset = 0, size = 0;
	const bool found = locate_cutscene_archive_entry(read_from_file, &archive, file_get_eof(&archive), name, &offset, &size);
	// The copy runs only for a found entry, and the archive is closed below on either outcome.
	const bool copied = found && copy_out(&archive, offset, size, name, scene);
	file_close(&archive);
	return copied;
}

void parse_ffplay_help(const char *text, size_t length, ffplay_options *options)
{
	for (size_t at = 0; text && at < length;)
	{
		// A line runs through its newline or up to FFPLAY_HELP_LINE_LENGTH bytes, and a longer one
		// is read in pieces. At least one byte is taken each time, so the outer loop moves on.
		size_t end = at;
		while (end < length && end - at < FFPLAY_HELP_LINE_LENGTH)
		{
			if (text[end++] == '\n') break;
		}
		// A line is read as text: a zero byte ends it.
		const std::string line(text + at, strnlen(text + at, end - at));
		// Each line sets at most one option. Flags are set but not cleared here, so the caller
		// starts with a fresh ffplay_options.
		if (line.find("-autoexit") != std::string::npos) options->autoexit = true;
		else if (line.find("-exitonkeydown") != std::string::npos) options->exitonkeydown = true;
		else if (line.find("-exitonmousedown") != std::string::npos) options->exitonmousedown = true;
		at = end;
	}
}

const ffplay_options *get_ffplay_options(void)
{
	return &cutscenes.options;
}

void reset_cutscene_player(void)
{
	// Drops the initialized mark too, so the next movie probes the player again. The shell calls
	// and the map release stay as they were set.
	cutscenes.options = ffplay_options{};
	cutscenes.failure_logged = false;
}

bool cutscene_display(const char *name)
{
	char copy[CUTSCENE_NAME_SIZE];
	if (!accepted_copy(name, copy)) return false;
	file_reference movie;
	// Tries each format found in turn until one plays, with format carrying the place from one
	// call to the next.
	for (int16_t format = 0; find_cutscene(&movie, copy, &format);)
	{
		char path[MAXIMUM_FILENAME_LENGTH + 1];
		file_reference_get_name(&movie, _name_full_flag, path);
		// Released only once a movie has been found, so a missing cutscene leaves the map loaded.
		// It runs again for each further candidate, so the procedure must bear repeated calls.
		cutscenes.release_map();
		if (play_movie(path)) return true;
	}
	return false;
}

bool cutscene_display_for_mesh(tag mesh_tag, int16_t which_cutscene)
{
	if (which_cutscene < 0 || which_cutscene >= NUMBER_OF_CUTSCENES)
	{
		log_message(VAEL_HERE, "assert: %s", "which_cutscene>=0 && which_cutscene<NUMBER_OF_CUTSCENE_MOVIE_TAGS");
		return false;
	}
	mesh_header header;
	if (!read_mesh_header(mesh_tag, &header)) return false;
	// Points into the local header, which outlives the call below.
	const char *name = header.cutscene_names[which_cutscene];
	// An unterminated name is refused by the naming rule, read within its 64 bytes.
	if (!name[0]) return false;
	return cutscene_display(name);
}

bool cutscene_found(const char *name)
{
	char copy[CUTSCENE_NAME_SIZE];
	if (!accepted_copy(name, copy)) return false;
	file_reference movie;
	int16_t format = 0;
	// The search may reach the archive, so a mere check can leave an extracted smk file behind in
	// the cutscenes folder.
	if (find_cutscene(&movie, copy, &format)) return true;
	error_message(_error_data_missing, VAEL_HERE, "Warning: Unable to find cutscene '%s'.", name);
	return false;
}
