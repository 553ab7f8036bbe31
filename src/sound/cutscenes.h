// cutscenes: movies played by the external player "ffplay" while the game
// waits.
//
// A movie is named without an extension. It is looked for as
// "cutscenes/NAME.mov", ".smk" and ".mpg", first in the program's folder
// (file location 0) and then in the data volume folder (location 1). A
// four-character name is also looked for in the archive
// "cutscenes/cutscene.gor" of the program's folder, and copied out of it as
// "NAME.smk". Each candidate is offered to the player once, in that order,
// and the loaded map is released before each play. The player's options
// are probed once a run with "ffplay -h".
//
// Names come from the shell (constants) and from map headers (data): a name
// is checked before any path is made from it (cutscene_name_acceptable),
// so that none reaches a path outside the folders "cutscenes". The
// extension is cut on a copy.
//
// State: the probed options and the once-a-run warning, until exit. Main
// thread only; a play blocks it until the player ends.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cseries.h"
#include "files.h"

enum
{
	_cutscene_format_mov,
	_cutscene_format_smk,
	_cutscene_format_mpg,
	NUMBER_OF_CUTSCENE_FORMATS,
	_cutscene_format_archive = NUMBER_OF_CUTSCENE_FORMATS,

	CUTSCENE_NAME_SIZE = 64, // a name with its terminator
	CUTSCENE_ARCHIVE_TABLE_OFFSET = 40,
	CUTSCENE_ARCHIVE_COUNT_OFFSET = 44,
	CUTSCENE_ARCHIVE_ENTRY_SIZE = 64,
	CUTSCENE_ARCHIVE_ENTRY_SUBGROUP_OFFSET = 36,
	CUTSCENE_ARCHIVE_ENTRY_DATA_OFFSET = 48,
	CUTSCENE_ARCHIVE_ENTRY_DATA_SIZE_OFFSET = 52,

	FFPLAY_HELP_LINE_LENGTH = 255,
	FFPLAY_HELP_MAXIMUM_BYTES = 64 * 1024,
	FFPLAY_HELP_MAXIMUM_MILLISECONDS = 5000
};

#define CUTSCENE_FOLDER_NAME "cutscenes"
#define CUTSCENE_ARCHIVE_NAME "cutscene.gor"
#define CUTSCENE_PLAYER_NAME "ffplay"

struct ffplay_options
{
	bool initialized; // probed this run
	bool autoexit, exitonkeydown, exitonmousedown;
};

// What the shell lends the player: releasing the input grab and asking for
// a window before the external player runs (none: nothing).
struct cutscene_shell_calls
{
	void (*set_grab_mode)(bool mode);
	void (*set_windowed_mode)(bool windowed);
};
void set_cutscene_shell_calls(const cutscene_shell_calls *calls);
// What releases the loaded map before each play (none:
// dispose_vael_from_old_map; tests put a recorder in its place).
void set_cutscene_map_release(void (*release)(void));

// The naming rule: a terminator within `size` bytes, not empty, and no "/",
// "\", "..", byte below 0x20 or 0x7F.
bool cutscene_name_acceptable(const char *name, size_t size);

// Algorithm 1: the next candidate from `*format_index` on (0 to 3; advanced
// past the candidate found). `name` is cut at its last "." (the caller's
// copy). False when none is left.
bool find_cutscene(file_reference *reference, char *name, int16_t *format_index);

// Algorithm 2: the movie of a four-character name copied out of the
// archive into the program's "cutscenes" folder as "NAME.smk"; false when
// the archive, its entry or the copy fails (then no copy is left).
bool extract_qdx_cutscene(file_reference *scene, const char *name);

// Reading the archive through `read` (`count` bytes at `position` into
// `buffer`; false when they cannot be had) from a file of `file_size`
// bytes: the data of the first entry whose subgroup is `name`, in the
// file. Entries outside the file are skipped and logged.
typedef bool (*cutscene_archive_read_proc)(void *context, int64_t position, int32_t count, void *buffer);
bool locate_cutscene_archive_entry(cutscene_archive_read_proc read, void *context, int64_t file_size, const char *name,
	int64_t *data_offset, int64_t *data_size);

// The player's options from its help text: per line (of at most 255
// characters, a longer one read in pieces), "-autoexit", else
// "-exitonkeydown", else "-exitonmousedown".
void parse_ffplay_help(const char *text, size_t length, ffplay_options *options);
const ffplay_options *get_ffplay_options(void);
// Forgets the probe and the warning (tests: a new run).
void reset_cutscene_player(void);

// The Part's display_cutscene, display_mesh_cutscene and found_cutscene
// (the shell reaches them by those names through shell_hooks.h).
bool cutscene_display(const char *name);
bool cutscene_display_for_mesh(tag mesh_tag, int16_t which_cutscene);
bool cutscene_found(const char *name);
