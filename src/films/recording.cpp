// recording: the recorder, the replay, the last film and the crash flush.
#include "recording.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "command_stream.h"
#include "errors.h"
#include "files.h"
#include "film_format.h"
#include "game.h"
#include "post_game_report.h"
#include "recording_hooks.h"
#include "saved_games.h"
#include "string_lists.h"
#include "tag_file_format.h"
#include "tag_files.h"
#include "tag_groups.h"
#include "tag_dialogs.h"
#include "veterans.h"
#include "world_math.h"

namespace
{

// The crash flush's resources, prepared while recording starts so that the
// signal handler needs no allocation, no lock and no name lookup.
struct crash_flush_data
{
	int film_descriptor; // -1 when none
	char folder[MAXIMUM_FILENAME_LENGTH + 1]; // the films' folder, with its final '/'
	uint8_t copy_header[TAG_HEADER_SIZE]; // the crash copy's tag header (name and size set at the crash)
	// The first prepare_crash_flush allocates it and later films use it again. Without it
	// crash_copy_film gives up, but the last block can still be written.
	uint8_t *buffer; // CRASH_COPY_BUFFER_SIZE bytes
};

// The one record shared by recorder and replay; `state` tells which of the two owns it. The group
// and subgroup tags and recording_tag_offset serve both: a recording writes its next block at that
// offset, a replay reads its next block from it.
struct recording_globals_record
{
	// A recording goes from uninitialized to recording and back. A film goes through
	// starting_replay, replaying, replay_finishing and replay_done, and back to uninitialized when
	// its map is disposed of. film_update_replay tests a range, so the values from replaying to
	// replay_done must stay in order.
	int16_t state;
	// The game type stored in the film, kept here because private_start_replay overwrites the type
	// in the game data with the replay type. NONE once a map that is not a replay starts.
	int16_t original_game_type;
	// The block being written: its 8-byte header, then the buffered commands.
	uint8_t block[RECORDING_BLOCK_HEADER_SIZE + RECORDING_BUFFER_SIZE];
	// Counts the command bytes after the block header, not the header itself.
	int16_t buffer_size;
	int16_t command_count;
	tag recording_group_tag;
	tag recording_subgroup_tag;
	// Measured from the start of the tag's data, not of the file. Code that uses the raw
	// descriptor has to add LOCAL_TAG_DATA_OFFSET.
	int32_t recording_tag_offset;
	bool solo_replay;
	int32_t replay_speed;
	bool game_can_be_reentered;
	int32_t recording_end_time;
	// During a replay this is the time of the newest command queued so far: commands with an
	// earlier time are skipped, and a restored saved game takes its target time from it.
	int32_t oldest_command_in_buffer_time;
	// Recording: the newest tick recorded; the ending time never comes before it.
	int32_t newest_recorded_tick;
	// Replaying: the checked copy of the film.
	uint8_t *replay_data;
	int32_t replay_blocks_end;
	int32_t replay_data_offset;
	char last_viewed_recording_file_name[RECORDING_NAME_SIZE];
	char last_film_name[RECORDING_NAME_SIZE];
	crash_flush_data crash;
	recording_clock_proc clock;
};

recording_globals_record *recording_globals = nullptr;

// Indexed with the same numbers as the 'inrf' list, so the order must match the string index
// constants.
const char *const default_replay_strings[] = {"Last Replay", "Saved Game", "Untitled Replay"};

// A clock set through set_recording_clock comes before the game's own tick; with neither a clock
// nor a game the time is 0.
int32_t current_game_time(void)
{
	if (recording_globals && recording_globals->clock) return recording_globals->clock();
	return game ? game->game_time : 0;
}

// String `index` of 'inrf', or its default when the list lacks it.
const char *replay_string(int32_t index)
{
	// The list is looked for first, so that a missing one leads to the defaults without an attempt
	// to load it.
	const int16_t list =
		tag_file_exists(make_tag("stli"), INTERNAL_REPLAY_STRINGS_TAG) ? string_list_tag_to_string_index(INTERNAL_REPLAY_STRINGS_TAG) : int16_t(NONE);
	const char *text = list != NONE && index < count_strings_in_list(list) ? get_string_from_list(list, index) : nullptr;
	// An empty string counts as missing too, so a film does not get an empty name from the list.
	// The index must be within default_replay_strings.
	return text && text[0] ? text : default_replay_strings[index];
}

// ---------------------------------------------------------------- commands in file order

void command_to_file_order(const command_header *command, uint8_t *bytes)
{
	// The whole command is copied first, then its 8 header bytes are overwritten in big-endian
	// order: size at 0, verb at 2, player at 3, time at 4. A size of 12 becomes the bytes 00 0C.
	// What follows the header stays as it is in memory.
	memcpy(bytes, command, size_t(command->size));
	store_be16(bytes, uint16_t(command->size));
	bytes[2] = uint8_t(command->verb);
	bytes[3] = uint8_t(command->player_index);
	store_be32(bytes + 4, uint32_t(command->time));
}

// The reverse of command_to_file_order. The stored size decides how many bytes are copied, so it
// has to fit a command_buffer; the replay passes in blocks of the copy that read_checked_recording
// returned.
void command_from_file_order(const uint8_t *bytes, command_buffer *command)
{
	const int16_t size = int16_t(load_be16(bytes));
	memcpy(command->bytes, bytes, size_t(size));
	command->header.size = size;
	command->header.verb = int8_t(bytes[2]);
	command->header.player_index = int8_t(bytes[3]);
	command->header.time = int32_t(load_be32(bytes + 4));
}

// ---------------------------------------------------------------- the crash flush's resources

void close_crash_descriptor(void)
{
	// Setting the descriptor to -1 makes a second call harmless and makes the crash functions give
	// up before they touch a closed descriptor.
	crash_flush_data &crash = recording_globals->crash;
	if (crash.film_descriptor >= 0) close(crash.film_descriptor);
	crash.film_descriptor = -1;
}

// The full path of a film's file.
void film_path(const char *file_name, char path[MAXIMUM_FILENAME_LENGTH + 1])
{
	file_reference reference;
	file_reference_create(&reference, _file_reference_application_relative);
	file_reference_add_directory(&reference, tag_group_get_name(RECORDING_GROUP_TAG));
	file_reference_set_name(&reference, file_name);
	file_reference_get_name(&reference, _name_full_flag, path);
}

// Runs at the start of each recording and does early what the signal handler cannot do: opens the
// film, allocates the buffer, finds the folder and encodes a tag header. The previous film's
// descriptor is closed first, so it does not leak.
void prepare_crash_flush(int32_t tag_index)
{
	crash_flush_data &crash = recording_globals->crash;
	close_crash_descriptor();
	if (!crash.buffer) crash.buffer = static_cast<uint8_t *>(new_pointer(CRASH_COPY_BUFFER_SIZE));
	char path[MAXIMUM_FILENAME_LENGTH + 1];
	film_path(tag_file_full_filename_get(tag_index), path);
	// Opened for reading and writing because the handler appends the last block and then reads the
	// film back to copy it. A failure is only logged: recording goes on, without a crash flush.
	crash.film_descriptor = open(path, O_RDWR | O_CLOEXEC);
	if (crash.film_descriptor < 0) log_message(VAEL_HERE, "the crash flush cannot open '%s': %s", path, strerror(errno));
	strlcpy(crash.folder, path, sizeof(crash.folder));
	// Cuts the path after its last '/', so "films/One" leaves "films/" and a file name can be
	// appended directly.
	char *slash = strrchr(crash.folder, '/');
	if (slash) slash[1] = 0;
	else crash.folder[0] = 0;

	tag subgroup;
	do
	{
		char characters[4];
		// A remainder of 0 to 94 plus 32 gives the codes 32 to 126, the printable ASCII
		// characters. The loop draws again while a film with that subgroup exists, since the
		// handler cannot look for a free one itself.
		for (char &c : characters) c = char(local_random() % 95 + 32);
		subgroup = make_tag(characters[0], characters[1], characters[2], characters[3]);
	} while (tag_file_exists(RECORDING_GROUP_TAG, subgroup));
	tag_header header = {};
	header.type = _tag_file_type_local;
	header.group_tag = RECORDING_GROUP_TAG;
	header.subgroup_tag = subgroup;
	header.offset = LOCAL_TAG_DATA_OFFSET;
	header.version = RECORDING_VERSION;
	const tag_group *group = tag_group_get(RECORDING_GROUP_TAG);
	header.foundation_tag_file_index = int8_t(group ? group->default_foundation_tag_file_index : 0);
	header.owner_index = NONE;
	header.signature = TAG_HEADER_SIGNATURE;
	// Encoded now, so that the handler only has to copy these bytes and fill in the name and size.
	tag_header_encode(&header, crash.copy_header);
}

// ---------------------------------------------------------------- writing blocks

int32_t recording_tag_index(void)
{
	// Looked up from the two tags at each use, since the globals keep no index.
	return tag_file_open(recording_globals->recording_group_tag, recording_globals->recording_subgroup_tag);
}

int32_t recorded_ending_time(void)
{
	// A command may carry a later tick than the current one. With the newest command at 905 and
	// the game at 900 the film ends at 905; an end at 900 would let the replay finish before that
	// command's tick.
	const int32_t now = current_game_time();
	return recording_globals->newest_recorded_tick > now ? recording_globals->newest_recorded_tick : now;
}

// Writes the buffered commands as one block (the last one when `last`,
// which also rewrites the header's ending time) and empties the buffer.
void flush_recording_buffer(bool last)
{
	// With `last` a block is written even when no commands are buffered, because the replay needs
	// the last flag to know that no more blocks follow.
	recording_globals_record &r = *recording_globals;
	int32_t tag_index = recording_tag_index();
	if (tag_index == NONE)
	{
		error_message(_error_file_system_read, VAEL_HERE, "couldn't read recording tag header for flushing");
		return;
	}
	// The size in the header counts the commands alone. The header is encoded into the front of
	// r.block, so both go out in one write: 20 bytes of commands make a write of 28, and the
	// offset moves on by 28.
	const recording_block_header block = {last ? _block_header_last_flag : 0u, r.buffer_size, r.command_count};
	encode_block_header(&block, r.block);
	const int32_t size = RECORDING_BLOCK_HEADER_SIZE + r.buffer_size;
	// When the write fails, neither the offset nor the buffer has changed, so the next flush
	// writes the same commands at the same place.
	if (!tag_file_write(&tag_index, r.recording_tag_offset, size, r.block))
	{
		error_message(_error_file_system_write, VAEL_HERE, "couldn't write block header to recording");
		return;
	}
	r.recording_tag_offset += size;
	r.buffer_size = 0;
	r.command_count = 0;
	// The ending time is settled only when recording stops, so ordinary blocks leave the header
	// alone.
	if (!last) return;
	uint8_t ending[4];
	store_be32(ending, uint32_t(recorded_ending_time()));
	enum { ENDING_TIME_OFFSET = 8 };
	if (!tag_file_write(&tag_index, ENDING_TIME_OFFSET, sizeof(ending), ending))
		error_message(_error_file_system_write, VAEL_HERE, "couldn't write new game data to recording");
}

// Clearing the pointer prevents a second dispose and makes get_replay_data return null. Calling
// this with no film loaded is harmless.
void forget_replay_data(void)
{
	if (recording_globals->replay_data) dispose_pointer(recording_globals->replay_data);
	recording_globals->replay_data = nullptr;
	recording_globals->replay_blocks_end = 0;
}

// ---------------------------------------------------------------- async-signal-safe helpers

void append_text(char *buffer, size_t size, const char *text)
{
	// Appends at the current end and cuts what does not fit, keeping room for the final zero: a
	// buffer of 8 that holds "film" takes 3 more characters. The buffer must already hold a
	// string, which is why callers zero theirs.
	size_t length = strnlen(buffer, size);
	while (*text && length + 1 < size) buffer[length++] = *text++;
	if (length < size) buffer[length] = 0;
}

bool write_all(int descriptor, const uint8_t *bytes, size_t count)
{
	while (count > 0)
	{
		// A write may take fewer bytes than asked, so the loop goes on with the rest. An
		// interrupted call is repeated; a result of 0 counts as failure, as it could otherwise
		// loop forever.
		const ssize_t written = write(descriptor, bytes, count);
		if (written < 0 && errno == EINTR) continue;
		if (written <= 0) return false;
		bytes += written;
		count -= size_t(written);
	}
	return true;
}

bool pwrite_all(int descriptor, const uint8_t *bytes, size_t count, off_t position)
{
	while (count > 0)
	{
		// Like write_all, but at an explicit position that moves on with each partial write, so
		// the descriptor's own file position plays no part.
		const ssize_t written = pwrite(descriptor, bytes, count, position);
		if (written < 0 && errno == EINTR) continue;
		if (written <= 0) return false;
		bytes += written;
		position += written;
		count -= size_t(written);
	}
	return true;
}

// The last block and the ending time, through the film's own descriptor;
// anything a write cut short past the last block is cut off.
bool crash_write_last_block(void)
{
	recording_globals_record &r = *recording_globals;
	const int descriptor = r.crash.film_descriptor;
	if (descriptor < 0) return false;
	const recording_block_header block = {_block_header_last_flag, r.buffer_size, r.command_count};
	encode_block_header(&block, r.block);
	const int32_t size = RECORDING_BLOCK_HEADER_SIZE + r.buffer_size;
	// tag_file_write takes offsets within the tag's data; this descriptor sees the whole file, so
	// the start of the data is added.
	const off_t position = off_t(LOCAL_TAG_DATA_OFFSET) + r.recording_tag_offset;
	if (!pwrite_all(descriptor, r.block, size_t(size), position)) return false;
	if (ftruncate(descriptor, position + size) != 0) return false;
	uint8_t ending[4];
	// Goes in after the block, at the same place in the film's header where flush_recording_buffer
	// puts it: 8 bytes into the data.
	store_be32(ending, uint32_t(recorded_ending_time()));
	if (!pwrite_all(descriptor, ending, sizeof(ending), off_t(LOCAL_TAG_DATA_OFFSET) + 8)) return false;
	// The offset now equals the full length of the film's data, and crash_copy_film stores it as
	// the size in the copy's header. The copy must therefore come after this function.
	r.recording_tag_offset += size;
	r.buffer_size = 0;
	r.command_count = 0;
	fsync(descriptor);
	return true;
}

// Copies the film whole into "<folder>.<name>.new", then renames it.
bool crash_copy_film(const char *name)
{
	// The temporary name and the rename mean that the final name appears only on a complete copy.
	crash_flush_data &crash = recording_globals->crash;
	if (crash.film_descriptor < 0 || !crash.buffer) return false;
	char temporary[MAXIMUM_FILENAME_LENGTH + 1] = {};
	char final_path[MAXIMUM_FILENAME_LENGTH + 1] = {};
	append_text(temporary, sizeof(temporary), crash.folder);
	append_text(temporary, sizeof(temporary), ".");
	append_text(temporary, sizeof(temporary), name);
	append_text(temporary, sizeof(temporary), ".new");
	append_text(final_path, sizeof(final_path), crash.folder);
	append_text(final_path, sizeof(final_path), name);

	const int copy = open(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	if (copy < 0) return false;
	uint8_t header[TAG_HEADER_SIZE];
	memcpy(header, crash.copy_header, sizeof(header));
	enum { TAG_HEADER_NAME_OFFSET = 4, TAG_HEADER_SIZE_OFFSET = 48 };
	// Clears one byte more than a name can fill, so that even a name of TAG_NAME_LENGTH characters
	// ends in a zero.
	memset(header + TAG_HEADER_NAME_OFFSET, 0, TAG_NAME_LENGTH + 1);
	memcpy(header + TAG_HEADER_NAME_OFFSET, name, strnlen(name, TAG_NAME_LENGTH));
	store_be32(header + TAG_HEADER_SIZE_OFFSET, uint32_t(recording_globals->recording_tag_offset));
	bool copied = write_all(copy, header, sizeof(header));
	// Reading starts past the film's own tag header, since the copy has just received a new one.
	// The data follows that header directly, so LOCAL_TAG_DATA_OFFSET must equal TAG_HEADER_SIZE.
	off_t position = LOCAL_TAG_DATA_OFFSET;
	while (copied)
	{
		const ssize_t count = pread(crash.film_descriptor, crash.buffer, CRASH_COPY_BUFFER_SIZE, position);
		if (count < 0 && errno == EINTR) continue;
		if (count < 0) copied = false;
		// A count of 0 is the end of the film and leaves `copied` true; a read error has cleared
		// it on the line above.
		if (count <= 0) break;
		copied = write_all(copy, crash.buffer, size_t(count));
		position += count;
	}
	// The data is forced to disk before the rename, so that the final name does not point to
	// contents that are still unwritten.
	if (copied && fsync(copy) != 0) copied = false;
	close(copy);
	if (!copied || rename(temporary, final_path) != 0)
	{
		unlink(temporary);
		return false;
	}
	return true;
}

} // namespace

// ---------------------------------------------------------------- life cycle

void film_initialize_recording(void)
{
	// A second call keeps the existing globals, and also keeps stop_recording from being
	// registered with atexit twice.
	if (recording_globals) return;
	recording_globals = static_cast<recording_globals_record *>(new_pointer_z(sizeof(recording_globals_record)));
	if (!recording_globals)
	{
		error_message(_error_out_of_memory, VAEL_HERE, "couldn't allocate recording globals");
		return;
	}
	recording_globals->state = _state_uninitialized;
	recording_globals->original_game_type = NONE;
	// The allocation is zeroed, but 0 is a valid descriptor; left at 0, the first
	// prepare_crash_flush would close it.
	recording_globals->crash.film_descriptor = -1;
	strlcpy(recording_globals->last_film_name, default_replay_strings[_last_film_name_string_index], RECORDING_NAME_SIZE);
	// A normal exit in the middle of a recording still ends the film with its last block. When no
	// recording runs, the call does nothing.
	atexit(stop_recording);
}

void film_initialize_recording_for_new_map(const new_game_data *data)
{
	if (!recording_globals || !data) return;
	recording_globals_record &r = *recording_globals;
	if (data->parameters.type == _game_type_replay)
	{
		// The replay's map starts (when the old one was not left first).
		if (r.state == _state_starting_replay) r.state = _state_replaying;
		return;
	}
	// Clears what an earlier replay left behind, so that this game is not taken for a replay.
	r.solo_replay = false;
	r.original_game_type = NONE;
	if (r.state != _state_uninitialized) log_message(VAEL_HERE, "assert: %s", "recording_globals->state==_state_uninitialized");
	switch (data->parameters.type)
	{
	case _game_type_networked: break;
	case _game_type_local:
		// The training map is not recorded. Networked games and other local ones are, and the
		// remaining types leave through the default case.
		if (data->parameters.scenario_tag == TRAINING_MAP_MESH_TAG) return;
		break;
	default: return;
	}

	strlcpy(r.last_film_name, replay_string(_last_film_name_string_index), RECORDING_NAME_SIZE);
	int32_t initializers_size = 0;
	// Called twice: with a null buffer it yields only the size, and once the memory exists it
	// fills in the data.
	export_monster_initializers(nullptr, &initializers_size);
	const int32_t size = RECORDING_FILE_HEADER_SIZE + initializers_size;
	uint8_t *bytes = static_cast<uint8_t *>(new_pointer_z(size_t(size)));
	if (!bytes)
	{
		error_message(_error_out_of_memory, VAEL_HERE, "Unable to write the monster_initializers");
		return;
	}
	recording_file_header header;
	build_recording_header(&header, _normal_recording_type, data, 0, initializers_size, 0, 0);
	encode_recording_header(&header, bytes);
	if (initializers_size > 0) export_monster_initializers(bytes + header.monster_initializers_offset, &initializers_size);
	// The bytes hold the header followed by the initializers; the first block goes right after
	// them. NONE says that no command has been recorded yet.
	const bool started = start_recording_into_last_film(bytes, size, NONE);
	dispose_pointer(bytes);
	if (!started) error_message(_error_file_system_create, VAEL_HERE, "couldn't create new recording");
}

bool start_recording_into_last_film(const uint8_t *data, int32_t data_size, int32_t newest_tick)
{
	recording_globals_record &r = *recording_globals;
	recording_file_header header;
	char reason[RECORDING_REASON_SIZE];
	// Decoded only to make sure that the bytes begin with a valid header; the decoded values are
	// not used. The recording globals must exist before this function is called.
	if (data_size < RECORDING_FILE_HEADER_SIZE || !decode_recording_header(data, &header, reason, sizeof(reason))) return false;
	const int32_t tag_index = tag_file_new_with_random_subgroup_tag_and_data(RECORDING_GROUP_TAG, r.last_film_name, RECORDING_VERSION, data, data_size);
	if (tag_index == NONE) return false;
	r.state = _state_recording;
	r.recording_group_tag = RECORDING_GROUP_TAG;
	// The new film got a random subgroup, so it is read back here; recording_tag_index needs it to
	// find the film for later blocks.
	r.recording_subgroup_tag = tag_file_get_header_subgroup(tag_index);
	r.buffer_size = 0;
	r.command_count = 0;
	// The first block follows the data just written, so the next write begins at its length.
	r.recording_tag_offset = data_size;
	r.newest_recorded_tick = newest_tick;
	prepare_crash_flush(tag_index);
	return true;
}

void film_record_incoming_command(const command_header *command)
{
	// Commands are taken only while a recording runs, and those with verb 0 are left out.
	if (!recording_globals || recording_globals->state != _state_recording || !command || command->verb == 0) return;
	recording_globals_record &r = *recording_globals;
	if (command->size < COMMAND_HEADER_SIZE)
	{
		log_message(VAEL_HERE, "assert: %s", "command->size>=sizeof(struct command_header)");
		return;
	}
	if (command->size > RECORDING_BUFFER_SIZE)
	{
		// Left out, the film would replay a different game: it ends here.
		log_message(VAEL_HERE, "assert: %s", "recording_globals->buffer_size + command->size<=RECORDING_BUFFER_SIZE");
		log_message(VAEL_HERE, "A command of %d bytes (verb %d, tick %d) cannot be recorded; the film ends at tick %d", int(command->size),
			int(command->verb), int(command->time), int(current_game_time()));
		stop_recording();
		return;
	}
	if (r.buffer_size + command->size > RECORDING_BUFFER_SIZE) flush_recording_buffer(false);
	command_to_file_order(command, r.block + RECORDING_BLOCK_HEADER_SIZE + r.buffer_size);
	r.buffer_size = int16_t(r.buffer_size + command->size);
	r.command_count += 1;
	// Keeps the maximum, since commands need not arrive in order of time; recorded_ending_time
	// relies on it.
	if (command->time > r.newest_recorded_tick) r.newest_recorded_tick = command->time;
	// Each command is written at once as a block of its own, so after a successful flush the
	// buffer is empty and the film in the tag file is up to date.
	flush_recording_buffer(false);
}

void stop_recording(void)
{
	if (!recording_globals || recording_globals->state != _state_recording) return;
	// The last block has to be written while the tags and offset still describe this film. The
	// state changes at the end, after which further calls, such as the one from atexit, return at
	// once.
	flush_recording_buffer(true);
	tag_files_flush();
	close_crash_descriptor();
	recording_globals->state = _state_uninitialized;
}

void film_dispose_recording_from_old_map(void)
{
	if (!recording_globals) return;
	recording_globals_record &r = *recording_globals;
	switch (r.state)
	{
	case _state_recording: stop_recording(); break;
	// The map being left here is the one from before the replay, so the film is not dropped: its
	// own map comes next.
	case _state_starting_replay: r.state = _state_replaying; break;
	case _state_uninitialized:
	case _state_replaying:
	case _state_replay_finishing:
	case _state_replay_done:
		if (r.state != _state_uninitialized) r.solo_replay = false;
		// Leaving the map of a replay ends it at any stage, and the copy of the film is released
		// with it.
		forget_replay_data();
		r.state = _state_uninitialized;
		break;
	default:
	{
		char text[64];
		snprintf(text, sizeof(text), "What is state %d?", int(r.state));
		log_message(VAEL_HERE, "halt: %s", text);
		break;
	}
	}
}

void film_recording_crash_handler(void)
{
	if (!recording_globals || recording_globals->state != _state_recording) return;
	const bool flushed = crash_write_last_block();
	// Cleared even when the flush failed, so that a later stop_recording, for instance at exit,
	// does not write to the film again.
	recording_globals->state = _state_uninitialized;
	if (!flushed) return;
	write_log_text_signal_safe("Recording Buffers Flushed\n");
	char name[TAG_NAME_LENGTH + 1] = {};
	append_text(name, sizeof(name), "Crash- ");
	append_text(name, sizeof(name), get_recording_time_string());
	if (!crash_copy_film(name)) return;
	// The fixed text takes 20 characters before the name and 2 after it, and the final zero 1
	// more: 23 in all, within the extra 32.
	char line[TAG_NAME_LENGTH + 32] = {};
	append_text(line, sizeof(line), "Saved Recording To '");
	append_text(line, sizeof(line), name);
	append_text(line, sizeof(line), "'\n");
	write_log_text_signal_safe(line);
}

// ---------------------------------------------------------------- replays

bool private_start_replay(tag subgroup_tag, new_game_data *data, bool replay)
{
	if (!recording_globals || recording_globals->state != _state_uninitialized)
	{
		char text[128];
		snprintf(text, sizeof(text), "globals: 0x%x state: %d", recording_globals ? 1u : 0u, recording_globals ? int(recording_globals->state) : -1);
		log_message(VAEL_HERE, "assert: %s (%s)", "recording_globals && recording_globals->state==_state_uninitialized", text);
		if (!recording_globals) return false;
	}
	recording_globals_record &r = *recording_globals;
	// Saved games and films go through the same path; `replay` only chooses the group and the log
	// text. The group is stored later, and film_update_replay uses it to tell a restore from a
	// film.
	const tag group = replay ? RECORDING_GROUP_TAG : SAVE_GAME_GROUP_TAG;
	const int32_t tag_index = tag_file_open(group, subgroup_tag);
	if (tag_index == NONE)
	{
		error_message(_error_file_system_open, VAEL_HERE, "couldn't open recording tag '%s'", tag_to_string(subgroup_tag));
		return false;
	}
	int32_t size = 0;
	recording_check check;
	// Returns an allocated copy that belongs to this function until it is stored in r.replay_data.
	// A return before that point has to dispose of it.
	uint8_t *film = read_checked_recording(tag_index, &size, &check);
	if (!film) return false;
	const recording_file_header &header = check.header;

	strlcpy(r.last_viewed_recording_file_name, tag_file_name_get(tag_index), RECORDING_NAME_SIZE);
	*data = header.game;
	log_message(VAEL_HERE, replay ? "Replaying film \"%s\" ..." : "Loading saved game \"%s\" ...", r.last_viewed_recording_file_name);
	// Has to be read before the type is overwritten below; the original type decides whether the
	// game can be re-entered and whether the replay counts as solo.
	const int16_t stored_type = data->parameters.type;
	r.game_can_be_reentered = stored_type == _game_type_local;
	r.solo_replay = stored_type == _game_type_local || (data->parameters.option_flags & _game_option_cooperative_flag);
	r.original_game_type = stored_type;
	data->parameters.type = _game_type_replay;
	game_play_version = compute_game_play_version(&data->parameters, compute_minimum_build_number(data));
	if (!r.solo_replay)
	{
		// In a film that is not solo, the viewer is none of the players, and the limited
		// visibility option is taken out of the game.
		data->parameters.option_flags &= ~uint32_t(_game_option_limited_visibility_flag);
		data->local_player_index = NONE;
	}
	if (header.monster_initializers_length > 0)
	{
		// By now *data and part of the globals have been overwritten, so a caller that gets false
		// must not start a game from *data.
		if (!import_monster_initializers(film + header.monster_initializers_offset, header.monster_initializers_length))
		{
			dispose_pointer(film);
			return false;
		}
	}
	else
	{
		// A film without initializers resets them, so that those of an earlier game do not carry
		// over into the replay.
		reset_monster_initializers();
	}

	// The previous copy is released only here, after the last step that can fail.
	forget_replay_data();
	r.replay_data = film;
	r.replay_blocks_end = check.blocks_end;
	r.replay_data_offset = header.data_offset;
	// Not yet replaying: the state moves on when the old map is disposed of or the replay's map
	// starts, and film_update_replay reads no blocks until then.
	r.state = _state_starting_replay;
	r.recording_group_tag = group;
	r.recording_subgroup_tag = subgroup_tag;
	r.buffer_size = 0;
	r.command_count = 0;
	r.recording_tag_offset = header.data_offset;
	r.replay_speed = NORMAL_REPLAY_SPEED_INDEX;
	r.oldest_command_in_buffer_time = 0;
	r.recording_end_time = header.recording_ending_time;
	return true;
}

bool enter_replay_immediately(tag subgroup_tag, new_game_data *data)
{
	return private_start_replay(subgroup_tag, data, true);
}

void film_update_replay(int32_t local_ticks_elapsed)
{
	if (!recording_globals || !game) return;
	recording_globals_record &r = *recording_globals;
	if (r.state < _state_replaying || r.state > _state_replay_done) return;
	const bool restoring = r.recording_group_tag == SAVE_GAME_GROUP_TAG;
	if (restoring)
	{
		// A restore does not follow elapsed time: it runs up to the newest queued command, but not
		// past the end. With commands queued up to 300 and an end of 1000 the target is 300; after
		// the last block it is 1000.
		game->target_time = r.oldest_command_in_buffer_time < r.recording_end_time ? r.oldest_command_in_buffer_time : r.recording_end_time;
	}
	else
	{
		game->target_time = wrap_add(game->target_time, local_ticks_elapsed);
	}

	switch (r.state)
	{
	case _state_replaying:
	{
		// Waits until the queue has room for the commands of a full block, so that a block is not
		// queued in part. Nothing has moved yet, so the next call tries the same block again.
		if (free_space_in_incoming_queue() < RECORDING_BUFFER_SIZE) return;
		recording_block_header block;
		const uint8_t *commands = nullptr;
		const int32_t offset = r.recording_tag_offset;
		// The call moves recording_tag_offset past the block, which is why the old value was saved
		// for the error message. An unreadable block ends the replay.
		if (!r.replay_data || !next_recording_block(r.replay_data, r.replay_blocks_end, &r.recording_tag_offset, &block, &commands))
		{
			error_message(_error_file_system_read, VAEL_HERE, "couldn't read block header from replay '%s' offset: 0x%x size to read: %d size got: %d",
				r.last_viewed_recording_file_name, unsigned(offset), int(RECORDING_BLOCK_HEADER_SIZE),
				int(r.replay_blocks_end - offset < RECORDING_BLOCK_HEADER_SIZE ? r.replay_blocks_end - offset : RECORDING_BLOCK_HEADER_SIZE));
			r.state = _state_replay_done;
			return;
		}
		int32_t walked = 0;
		// Bounded by both the command count and the bytes of the block, whichever runs out first.
		for (int16_t index = 0; index < block.command_count && walked < block.size; ++index)
		{
			command_buffer command;
			command_from_file_order(commands + walked, &command);
			walked += command.header.size;
			// A restore stops at the saved moment: with an end of 1000, a command at 1003 is not
			// queued, and neither is the rest of its block.
			if (restoring && command.header.time > r.recording_end_time) break;
			// Equal times pass and earlier ones are dropped: from commands at 40, 40, 39 and 41,
			// the queue gets 40, 40 and 41.
			if (command.header.time < r.oldest_command_in_buffer_time) continue;
			queue_incoming_command(&command.header);
			r.oldest_command_in_buffer_time = command.header.time;
		}
		if (block.flags & _block_header_last_flag)
		{
			r.state = _state_replay_finishing;
			// Lets a restore's target time reach the end even when the last command came well
			// before it.
			r.oldest_command_in_buffer_time = r.recording_end_time;
		}
		return;
	}
	case _state_replay_finishing:
		// All commands are queued, but the game still has to play up to the ending time before the
		// replay is over.
		if (game->game_time < r.recording_end_time) return;
		if (!restoring)
		{
			r.state = _state_replay_done;
			return;
		}
		// The new last film takes over (state 1), or the game goes on unrecorded (0).
		duplicate_current_recording_into_last_recording();
		// Comes after the duplication because get_replay_data gives out this copy only while it
		// exists.
		forget_replay_data();
		return;
	default: return;
	}
}

bool film_replay_over(void)
{
	if (!recording_globals) return true;
	// A replay whose map has not started yet counts as not over. With no globals, or while
	// recording, there is no replay to wait for, and the answer is true.
	switch (recording_globals->state)
	{
	case _state_uninitialized:
	case _state_recording:
	case _state_replay_done: return true;
	case _state_starting_replay:
	case _state_replaying:
	case _state_replay_finishing: return false;
	}
	char text[64];
	snprintf(text, sizeof(text), "What is state %d?", int(recording_globals->state));
	log_message(VAEL_HERE, "halt: %s", text);
	return false;
}

bool film_game_is_solo_replay(void)
{
	return recording_globals && recording_globals->solo_replay;
}

int16_t film_get_replay_game_type(void)
{
	return recording_globals ? recording_globals->original_game_type : int16_t(-1);
}

void film_save_game_statistics_to_last_viewed_recording_csv(void)
{
	// An empty name means that no film or saved game has been opened since the globals were
	// created.
	if (!recording_globals || !recording_globals->last_viewed_recording_file_name[0]) return;
	if (!save_game_statistics_csv(recording_globals->last_viewed_recording_file_name))
		log_message(VAEL_HERE, "the statistics of the film '%s' were not written", recording_globals->last_viewed_recording_file_name);
}

int16_t get_recording_state(void)
{
	return recording_globals ? recording_globals->state : int16_t(_state_uninitialized);
}

const char *film_get_saved_game_name(void)
{
	if (!recording_globals) return "";
	// Names whatever file the recording tags point to: the film being recorded or replayed as well
	// as a saved game. The result is an empty string, not null, when it cannot be opened.
	const int32_t tag_index = tag_file_open(recording_globals->recording_group_tag, recording_globals->recording_subgroup_tag);
	return tag_index == NONE ? "" : tag_file_name_get(tag_index);
}

// ---------------------------------------------------------------- the last film

const char *get_last_film_name(void)
{
	// The name is fetched again at each call, and the returned pointer is to the buffer in the
	// globals, which the next call rewrites.
	if (recording_globals) strlcpy(recording_globals->last_film_name, replay_string(_last_film_name_string_index), RECORDING_NAME_SIZE);
	return recording_globals ? recording_globals->last_film_name : default_replay_strings[_last_film_name_string_index];
}

const char *get_default_saved_game_name(void)
{
	return replay_string(_default_saved_game_name_string_index);
}

const char *get_default_film_name(void)
{
	return replay_string(_default_film_name_string_index);
}

tag get_last_recording_subgroup(void)
{
	tag_file_info info;
	tag_file_info_new(&info);
	info.group_tag = RECORDING_GROUP_TAG;
	// The last film has no marker of its own: it is found by its name among the films, and the
	// first match is taken.
	strlcpy(info.name, get_last_film_name(), sizeof(info.name));
	int32_t tag_index = NONE;
	if (tag_file_enumerate(&info, &tag_index, 1) < 1 || tag_index == NONE) return NONE_TAG;
	return tag_file_get_header_subgroup(tag_index);
}

uint8_t *read_last_recording(int32_t *size)
{
	*size = 0;
	const tag subgroup = get_last_recording_subgroup();
	const int32_t tag_index = subgroup == NONE_TAG ? NONE : tag_file_open(RECORDING_GROUP_TAG, subgroup);
	if (tag_index == NONE) return nullptr;
	const int32_t length = tag_file_get_header_data_size(tag_index);
	if (length <= 0) return nullptr;
	// The caller must dispose of the returned bytes. On every failure the result is null and the
	// size stays 0.
	uint8_t *bytes = static_cast<uint8_t *>(new_pointer(size_t(length)));
	if (!bytes) return nullptr;
	if (!tag_file_read(tag_index, 0, length, bytes))
	{
		dispose_pointer(bytes);
		return nullptr;
	}
	*size = length;
	return bytes;
}

void duplicate_last_replay(tag new_subgroup_tag)
{
	// The target film must exist already; its whole contents are replaced, while
	// duplicate_last_replay_as makes a new film.
	int32_t tag_index = tag_file_open(RECORDING_GROUP_TAG, new_subgroup_tag);
	if (tag_index == NONE) return;
	int32_t size = 0;
	uint8_t *bytes = read_last_recording(&size);
	if (!bytes) return;
	if (!tag_file_write_whole(&tag_index, bytes, size)) log_message(VAEL_HERE, "the last film could not be copied into '%s'", tag_file_name_get(tag_index));
	dispose_pointer(bytes);
}

int32_t duplicate_last_replay_as(const char *name)
{
	int32_t size = 0;
	uint8_t *bytes = read_last_recording(&size);
	if (!bytes) return NONE;
	const int32_t tag_index = tag_file_new_with_random_subgroup_tag_and_data(RECORDING_GROUP_TAG, name, RECORDING_VERSION, bytes, size);
	dispose_pointer(bytes);
	return tag_index;
}

bool film_save_last_replay(const char *name, int32_t *tag_index)
{
	if (tag_index) *tag_index = NONE;
	// With no last film there is nothing to keep, so the player is not asked for a name.
	if (get_last_recording_subgroup() == NONE_TAG) return false;
	char chosen[TAG_NAME_LENGTH + 1];
	if (!bitmap_standard_put_tag_name("", RECORDING_GROUP_TAG, name ? name : get_default_film_name(), get_last_film_name(), chosen)) return false;
	// Read only after the name has been chosen, so the return above has no buffer to release.
	int32_t size = 0;
	uint8_t *bytes = read_last_recording(&size);
	if (!bytes) return false;
	// Written whole: a film of that name is replaced only by a complete copy.
	const int32_t kept = tag_file_new_with_data(RECORDING_GROUP_TAG, chosen, RECORDING_VERSION, bytes, size);
	dispose_pointer(bytes);
	if (tag_index) *tag_index = kept;
	return kept != NONE;
}

bool film_replay_saved_game_available(void)
{
	// Counts films alone; saved games are in a group of their own and do not affect the answer.
	return tag_file_count_subgroup_headers(RECORDING_GROUP_TAG) > 0;
}

// ---------------------------------------------------------------- for the saved games

bool get_live_film(recording_live_film *film)
{
	if (!recording_globals || recording_globals->state != _state_recording) return false;
	film->tag_index = recording_tag_index();
	film->write_offset = recording_globals->recording_tag_offset;
	film->buffered_size = recording_globals->buffer_size;
	film->buffered_count = recording_globals->command_count;
	// Points into the globals' own block, so it holds good only until the next command or flush.
	// These commands are not yet in the file: they belong at write_offset, after a block header.
	film->buffered_commands = recording_globals->block + RECORDING_BLOCK_HEADER_SIZE;
	return film->tag_index != NONE;
}

const uint8_t *get_replay_data(int32_t *blocks_end, int32_t *data_offset)
{
	// The globals keep ownership of the returned data, which is gone after forget_replay_data. On
	// null, the two outputs are left untouched.
	if (!recording_globals || !recording_globals->replay_data) return nullptr;
	*blocks_end = recording_globals->replay_blocks_end;
	*data_offset = recording_globals->replay_data_offset;
	return recording_globals->replay_data;
}

tag get_replay_group_tag(void)
{
	return recording_globals ? recording_globals->recording_group_tag : NONE_TAG;
}

int32_t get_replay_end_time(void)
{
	return recording_globals ? recording_globals->recording_end_time : 0;
}

tag get_replay_subgroup_tag(void)
{
	return recording_globals ? recording_globals->recording_subgroup_tag : NONE_TAG;
}

void set_recording_state(int16_t state)
{
	// Sets the state alone, without the steps that usually go with it; the caller has to see that
	// the tags, offset and buffers suit the new state.
	if (recording_globals) recording_globals->state = state;
}

void set_recording_clock(recording_clock_proc clock)
{
	// Has no effect before film_initialize_recording has made the globals. A null clock brings
	// back the game's own tick.
	if (recording_globals) recording_globals->clock = clock;
}
