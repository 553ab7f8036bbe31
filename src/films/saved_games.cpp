// saved_games: writing, restoring and handing over saved games.
#include "saved_games.h"

#include <cctype>
#include <cstring>
#include <vector>

#include "bitmaps.h"
#include "console.h"
#include "dialogs.h"
#include "errors.h"
#include "game.h"
#include "life_cycle.h"
#include "tag_file_format.h"
#include "recording.h"
#include "render.h"
#include "shell_main.h"
#include "tag_dialogs.h"
#include "tag_files.h"
#include "veterans.h"

namespace
{

// Builds saved games from the film being recorded, restores them by starting a replay, and
// rebuilds the last film when that replay gives way to live play. Saving goes from the name dialog
// to save_game_as, which puts together the whole file in one byte vector. Loading and reverting
// both end in continue_saved_game_from_header, which starts the replay and keeps the console lines
// here. duplicate_current_recording_into_last_recording later needs those lines, so a restore has
// to come before it. This record is the state they share: the last saved game's tag and name, and
// the pending lines.
struct saved_games_globals_record
{
	tag last_save_game_tag; // NONE_TAG for none
	char last_save_game_name[RECORDING_NAME_SIZE];
	// The restore in progress: its console lines, put back at the hand-over.
	saved_console_line lines[SAVED_CONSOLE_LINE_COUNT];
	int16_t line_count;
};

// With NONE_TAG and an empty name at the start, there is nothing to revert to and the dialog
// offers the default name until a game is saved or loaded.
saved_games_globals_record saved_games_globals = {NONE_TAG, {}, {}, 0};

// `data` must not point into `bytes`, since the insert may move the vector's storage. A size of 0
// appends nothing.
void append_bytes(std::vector<uint8_t> &bytes, const void *data, size_t size)
{
	const uint8_t *p = static_cast<const uint8_t *>(data);
	bytes.insert(bytes.end(), p, p + size);
}

// The picture's pixels in file order, 160 x 120 (a smaller picture is
// padded with black, none gives a black one in 32-bit pixels).
int16_t encode_picture(const bitmap_data *picture, std::vector<uint8_t> &bytes)
{
	const int16_t encoding = picture ? picture->encoding : int16_t(_32bit_encoding);
	const int32_t pixel_size = save_game_snapshot_pixel_size(encoding);
	const size_t start = bytes.size();
	// The full picture area is appended as zeros first, so each early return below still leaves
	// the length the header promises. At 4 bytes a pixel that is 160 * 120 * 4 = 76800 bytes, at 2
	// bytes 38400.
	bytes.resize(start + size_t(SAVE_GAME_SNAPSHOT_WIDTH * SAVE_GAME_SNAPSHOT_HEIGHT * pixel_size), 0);
	if (!picture) return encoding;
	const int32_t picture_pixel_size = get_encoding_byte_depth(picture->encoding);
	// Pixels of another size than the file's cannot be copied one for one; the area then stays
	// black under the picture's own encoding.
	if (picture_pixel_size != pixel_size) return encoding;
	for (int16_t y = 0; y < picture->height && y < SAVE_GAME_SNAPSHOT_HEIGHT; ++y)
	{
		const uint8_t *row = picture->row_addresses[y];
		// Output rows are always 160 pixels apart, however wide the picture is. At 4 bytes a
		// pixel, row 2 starts 1280 bytes after `start`, and a picture 100 wide leaves the last 60
		// pixels of it zero.
		uint8_t *out = bytes.data() + start + size_t(y) * SAVE_GAME_SNAPSHOT_WIDTH * pixel_size;
		for (int16_t x = 0; x < picture->width && x < SAVE_GAME_SNAPSHOT_WIDTH; ++x)
		{
			if (pixel_size == 4)
			{
				uint32_t pixel;
				memcpy(&pixel, row + 4 * x, 4);
				// Stored high byte first, so the file reads the same on every machine: 0x00112233
				// becomes 00 11 22 33.
				store_be32(out + 4 * x, pixel);
			}
			else
			{
				uint16_t pixel;
				memcpy(&pixel, row + 2 * x, 2);
				store_be16(out + 2 * x, pixel);
			}
		}
	}
	return encoding;
}

void fill_console_lines(save_game_header *header)
{
	cached_line lines[CACHED_CONSOLE_LINE_COUNT] = {};
	int16_t count = 0;
	save_cached_console_text(lines, &count);
	// The console's cache and the file have line counts of their own, so the loop stops at the
	// smaller one. Slots past `count` are copied too, from an array that was zeroed before the
	// console filled it.
	for (int index = 0; index < SAVED_CONSOLE_LINE_COUNT && index < CACHED_CONSOLE_LINE_COUNT; ++index)
	{
		header->cached_console_text[index].owner_player_index = lines[index].owner_player_index;
		strlcpy(header->cached_console_text[index].string, lines[index].string, SAVED_CONSOLE_LINE_SIZE);
	}
	// The stored count is kept between 0 and the lines the header has room for: with room for ten,
	// 12 is stored as 10 and -1 as 0.
	header->cached_console_line_count = count < 0 ? 0 : count > SAVED_CONSOLE_LINE_COUNT ? int16_t(SAVED_CONSOLE_LINE_COUNT) : count;
}

// The reverse of fill_console_lines, fed from the lines that continue_saved_game_from_header put
// aside.
void restore_console_lines(void)
{
	const saved_games_globals_record &g = saved_games_globals;
	cached_line lines[CACHED_CONSOLE_LINE_COUNT] = {};
	for (int index = 0; index < SAVED_CONSOLE_LINE_COUNT && index < CACHED_CONSOLE_LINE_COUNT; ++index)
	{
		lines[index].owner_player_index = g.lines[index].owner_player_index;
		strlcpy(lines[index].string, g.lines[index].string, sizeof(lines[index].string));
	}
	restore_cached_console_text(lines, g.line_count);
}

// An empty name or one of spaces alone gives false, "a b" gives true. Bytes above 127 count as
// visible without asking isgraph, whose answer for them depends on the locale. The unsigned cast
// keeps them from reaching it as negative values.
bool name_has_visible_character(const char *name)
{
	for (const unsigned char *c = reinterpret_cast<const unsigned char *>(name); *c; ++c)
		if (*c > 127 || isgraph(*c)) return true;
	return false;
}

// Item 1 is the dialog's default item. It is set once before the dialog runs and again from the
// callback given to run_name_dialog, so a blank name cannot be accepted through it.
void enable_save_button(dialog_data *dialog)
{
	char name[TAG_NAME_LENGTH + 1];
	get_bitmap_dialog_edit_item_text(dialog, iSAVE_GAME_NAME, name, sizeof(name));
	bitmap_set_item_enabled(dialog, 1, name_has_visible_character(name));
}

// The name dialog 'sagd': false on Cancel, else the accepted name.
bool ask_save_game_name(const bitmap_data *picture, char name[TAG_NAME_LENGTH + 1], bool *opened)
{
	*opened = false;
	if (!tag_file_exists(DIALOG_GROUP_TAG, SAVE_GAME_DIALOG_TAG)) return false;
	dialog_data *dialog = new_dialog(SAVE_GAME_DIALOG_TAG, nullptr, nullptr, NONE, _dialog_is_centered_flag);
	if (!dialog) return false;
	*opened = true;
	set_tag_dialog_background(dialog, SAVE_GAME_BACKGROUND_TAG);
	set_default_dialog_item(dialog, 1);
	set_dialog_cancel_item(dialog, 2);
	append_tags_to_tag_list(dialog, iSAVE_GAME_TAG_LIST, SAVE_GAME_GROUP_TAG, nullptr, nullptr, true);
	if (picture) show_picture_in_item(dialog, iSAVE_GAME_SNAPSHOT, picture);
	set_bitmap_dialog_edit_item_maximum_length(dialog, iSAVE_GAME_NAME, TAG_NAME_LENGTH);
	// Offers the name saved or loaded last, so saving again over the same game takes no typing.
	set_bitmap_dialog_edit_item_text(dialog, iSAVE_GAME_NAME,
		saved_games_globals.last_save_game_name[0] ? saved_games_globals.last_save_game_name : get_default_saved_game_name());
	set_dialog_focus(dialog, iSAVE_GAME_NAME);
	enable_save_button(dialog);
	// The second callback judges the typed name against the existing saved games, where a name
	// already in use needs the player's consent to replace it.
	const bool accepted = run_name_dialog(dialog, iSAVE_GAME_NAME, name, TAG_NAME_LENGTH + 1, [&] { enable_save_button(dialog); },
		[](const char *typed) { return unique_name_or_desires_replacement(SAVE_GAME_GROUP_TAG, typed); });
	dispose_dialog(dialog);
	return accepted;
}

} // namespace

// Needs a running local game that is not on the training map, which is never recorded and so has
// no film to copy.
bool film_can_save_game(void)
{
	const new_game_data *data = get_new_game_data();
	return game && game->type == _game_type_local && data && data->parameters.scenario_tag != TRAINING_MAP_MESH_TAG;
}

bool film_save_game(void)
{
	if (!film_can_save_game()) return false;
	recording_live_film film;
	// Asked before the dialog opens, so that the player does not choose a name for a game that
	// cannot be saved. save_game_as fetches the film again for itself.
	if (!get_live_film(&film))
	{
		error_message(_error_file_system_read, VAEL_HERE, "Unable to read the current recording tag");
		return false;
	}
	// Rendered before the dialog because the dialog shows it; the same picture then goes into the
	// file.
	bitmap_data *picture = render_screenshot(SAVE_GAME_SNAPSHOT_WIDTH, SAVE_GAME_SNAPSHOT_HEIGHT);
	if (!picture)
	{
		error_message(_error_out_of_memory, VAEL_HERE, "Unable to allocate the snapshot");
		return false;
	}
	char name[TAG_NAME_LENGTH + 1] = {};
	bool opened = false;
	const bool chosen = ask_save_game_name(picture, name, &opened);
	// Stays true when no name was chosen: a cancel is no failure. Both ways lead through the
	// dispose_pointer below, as the picture belongs to this function.
	bool result = true;
	if (chosen) result = save_game_as(name, picture) != NONE;
	dispose_pointer(picture);
	return result;
}

int32_t save_game_as(const char *name, const bitmap_data *picture)
{
	recording_live_film film;
	if (!get_live_film(&film))
	{
		error_message(_error_file_system_read, VAEL_HERE, "Unable to read the current recording tag");
		return NONE;
	}
	recording_file_header film_header;
	if (!read_recording_header(film.tag_index, &film_header)) return NONE;

	save_game_header save = {};
	save.snapshot_width = SAVE_GAME_SNAPSHOT_WIDTH;
	save.snapshot_height = SAVE_GAME_SNAPSHOT_HEIGHT;
	get_observer_location(&save.observer);
	save.zoom_factor = get_observer_zoom_factor();
	fill_console_lines(&save);
	std::vector<uint8_t> pixels;
	save.encoding = encode_picture(picture, pixels);

	// Everything from the monster initializers to the end of the last written block is copied as
	// one piece. With the initializers at 1000 and the next block due at 5000, that is 4000 bytes.
	const int32_t film_bytes = film.write_offset - film_header.monster_initializers_offset;
	if (film_bytes < 0)
	{
		error_message(_error_file_system_read, VAEL_HERE, "Unable to read the current recording for the save");
		return NONE;
	}
	recording_file_header header;
	// The ending time is the present game tick. Restoring reads it back as the tick to replay up
	// to. The snapshot length covers the save header and the pixels together.
	build_recording_header(&header, _saved_game_recording_type, &film_header.game, game ? game->game_time : 0,
		film_header.monster_initializers_length, film_header.monster_placement_length, SAVE_GAME_HEADER_SIZE + int32_t(pixels.size()));
	// File order is recording header, save header, pixels, initializers and written blocks, then
	// one closing block. The appends below must keep it, since the offsets in the header rest on
	// it.
	std::vector<uint8_t> bytes(RECORDING_FILE_HEADER_SIZE + SAVE_GAME_HEADER_SIZE);
	encode_recording_header(&header, bytes.data());
	encode_save_game_header(&save, bytes.data() + RECORDING_FILE_HEADER_SIZE);
	append_bytes(bytes, pixels.data(), pixels.size());
	const size_t copied_at = bytes.size();
	bytes.resize(copied_at + size_t(film_bytes));
	if (film_bytes > 0 && !tag_file_read(film.tag_index, film_header.monster_initializers_offset, film_bytes, bytes.data() + copied_at))
	{
		error_message(_error_file_system_read, VAEL_HERE, "Unable to read the current recording for the save");
		return NONE;
	}
	uint8_t block[RECORDING_BLOCK_HEADER_SIZE];
	// Commands still buffered are not in the film on disk yet, so they go into a closing block
	// here. It is written even when the buffer is empty, because its flag marks the end of the
	// blocks.
	const recording_block_header last = {_block_header_last_flag, film.buffered_size, film.buffered_count};
	encode_block_header(&last, block);
	append_bytes(bytes, block, sizeof(block));
	append_bytes(bytes, film.buffered_commands, size_t(film.buffered_size));

	// One whole write: an old saved game of that name stays as it was unless
	// the new one is complete on disk.
	const int32_t tag_index = tag_file_new_with_data(SAVE_GAME_GROUP_TAG, name, RECORDING_VERSION, bytes.data(), int32_t(bytes.size()));
	if (tag_index == NONE)
	{
		error_message(_error_file_system_write, VAEL_HERE, "Unable to write the recording up to this point");
		return NONE;
	}
	// Remembered only after the write succeeded, so a failed save leaves the revert target alone.
	strlcpy(saved_games_globals.last_save_game_name, tag_file_name_get(tag_index), RECORDING_NAME_SIZE);
	saved_games_globals.last_save_game_tag = tag_file_get_header_subgroup(tag_index);
	return tag_index;
}

bool film_save_game_exists(void)
{
	return tag_file_count_subgroup_headers(SAVE_GAME_GROUP_TAG) > 0;
}

bool film_continue_saved_game(new_game_data *data, int32_t *save_game_ticks, observer_location *observer, int32_t *zoom_factor)
{
	const int32_t tag_index = select_game_to_load_dialog();
	if (tag_index == NONE) return false;
	// Recording goes on while the player chooses and stops only once a game is picked; a cancel
	// leaves the current film running.
	stop_recording();
	strlcpy(saved_games_globals.last_save_game_name, tag_file_name_get(tag_index), RECORDING_NAME_SIZE);
	saved_console_line lines[SAVED_CONSOLE_LINE_COUNT];
	int16_t count = 0;
	return continue_saved_game_from_header(tag_index, data, save_game_ticks, observer, zoom_factor, lines, &count);
}

// On success this fills all outputs and keeps a second copy of the console lines for the
// hand-over. A failure after the header was read has already set `save_game_ticks`, so callers
// must go by the result.
bool continue_saved_game_from_header(int32_t tag_index, new_game_data *data, int32_t *save_game_ticks, observer_location *observer,
	int32_t *zoom_factor, saved_console_line lines[SAVED_CONSOLE_LINE_COUNT], int16_t *line_count)
{
	if (tag_index == NONE) return false;
	recording_file_header header;
	if (!read_recording_header(tag_index, &header)) return false;
	*save_game_ticks = header.recording_ending_time;
	uint8_t bytes[SAVE_GAME_HEADER_SIZE];
	// The save header sits at the front of the snapshot, so a snapshot shorter than that header is
	// refused before anything is read.
	if (header.snapshot_length < SAVE_GAME_HEADER_SIZE || !tag_file_read(tag_index, header.snapshot_offset, SAVE_GAME_HEADER_SIZE, bytes))
	{
		error_message(_error_file_system_read, VAEL_HERE, "couldn't read save game header");
		return false;
	}
	save_game_header save;
	decode_save_game_header(bytes, &save);
	const tag subgroup = tag_file_get_header_subgroup(tag_index);
	// The revert target and the pending lines change only after the replay was prepared; a film
	// that is refused leaves both as they were.
	if (!private_start_replay(subgroup, data, false)) return false;
	saved_games_globals.last_save_game_tag = subgroup;
	*observer = save.observer;
	*zoom_factor = save.zoom_factor;
	const int16_t count = save.cached_console_line_count < 0 ? 0 : save.cached_console_line_count;
	memcpy(lines, save.cached_console_text, sizeof(save.cached_console_text));
	*line_count = count;
	memcpy(saved_games_globals.lines, save.cached_console_text, sizeof(save.cached_console_text));
	saved_games_globals.line_count = count;
	return true;
}

bool film_revert_to_last_saved_game(new_game_data *data, int32_t *save_game_ticks, observer_location *observer, int32_t *zoom_factor)
{
	const tag subgroup = saved_games_globals.last_save_game_tag;
	const int32_t tag_index = subgroup == NONE_TAG ? NONE : tag_file_open(SAVE_GAME_GROUP_TAG, subgroup);
	// With no game remembered, or one that no longer opens, the level starts over instead. The
	// false result then means that no replay was prepared.
	if (tag_index == NONE)
	{
		restart_game();
		return false;
	}
	stop_recording();
	saved_console_line lines[SAVED_CONSOLE_LINE_COUNT];
	int16_t count = 0;
	return continue_saved_game_from_header(tag_index, data, save_game_ticks, observer, zoom_factor, lines, &count);
}

// Looks at the remembered tag only, not at the disk; film_revert_to_last_saved_game copes with a
// file that is gone.
bool film_could_revert_to_last_saved_game(void)
{
	return saved_games_globals.last_save_game_tag != NONE_TAG;
}

void film_reset_last_saved_game(void)
{
	saved_games_globals.last_save_game_tag = NONE_TAG;
	saved_games_globals.last_save_game_name[0] = 0;
}

tag get_last_save_game_tag(void)
{
	return saved_games_globals.last_save_game_tag;
}

// Must run while the replay's checked film is still held, because the blocks are read from that
// memory and not from disk. Each failure before the copy sets the state to uninitialized, so the
// game goes on without a recording.
bool duplicate_current_recording_into_last_recording(void)
{
	int32_t blocks_end = 0, data_offset = 0;
	const uint8_t *saved = get_replay_data(&blocks_end, &data_offset);
	const int32_t tag_index = tag_file_open(SAVE_GAME_GROUP_TAG, get_replay_subgroup_tag());
	if (!saved || tag_index == NONE)
	{
		error_message(_error_file_system_general, VAEL_HERE, "Unable to duplicate the current recording into last recording!");
		set_recording_state(_state_uninitialized);
		return false;
	}
	recording_file_header saved_header;
	char reason[RECORDING_REASON_SIZE];
	if (!decode_recording_header(saved, &saved_header, reason, sizeof(reason)))
	{
		error_message(_error_file_system_read, VAEL_HERE, "Unable to read the current recording header (%s:%s)!", tag_to_string(SAVE_GAME_GROUP_TAG),
			tag_to_string(get_replay_subgroup_tag()));
		set_recording_state(_state_uninitialized);
		return false;
	}
	const int32_t saved_tick = saved_header.recording_ending_time;

	// The new last film: its header and the current veterans, then every
	// block of the saved game up to the saved tick.
	new_game_data game_record = saved_header.game;
	game_record.parameters.type = _game_type_local;
	int32_t initializers_size = 0;
	// The first call passes no buffer and only asks for the size, which build_recording_header
	// needs to place the blocks. The second call fills the space at the initializers' offset.
	export_monster_initializers(nullptr, &initializers_size);
	recording_file_header header;
	build_recording_header(&header, _normal_recording_type, &game_record, 0, initializers_size, 0, 0);
	// Sized up to data_offset, so the first block appended lands exactly where the header says the
	// blocks begin.
	std::vector<uint8_t> bytes(size_t(header.data_offset));
	encode_recording_header(&header, bytes.data());
	if (initializers_size > 0) export_monster_initializers(bytes.data() + header.monster_initializers_offset, &initializers_size);

	// Stays NONE when no command is kept.
	int32_t newest_tick = NONE;
	int32_t offset = data_offset;
	recording_block_header block;
	const uint8_t *commands = nullptr;
	while (next_recording_block(saved, blocks_end, &offset, &block, &commands))
	{
		int32_t kept_size = 0;
		int16_t kept_count = 0;
		// Each command starts with its own size in 2 bytes and has its tick at byte 4. With a
		// saved tick of 100 and commands at 90, 100 and 101, the first two are kept and
		// `newest_tick` becomes 100. The break relies on commands lying in tick order.
		for (int16_t index = 0; index < block.command_count && kept_size < block.size; ++index)
		{
			const int32_t time = int32_t(load_be32(commands + kept_size + 4));
			if (time > saved_tick) break;
			newest_tick = time;
			kept_size += int16_t(load_be16(commands + kept_size));
			kept_count += 1;
		}
		const bool was_last = (block.flags & _block_header_last_flag) != 0;
		// The last flag is cleared because live blocks will follow the copied ones; left set, it
		// would end a later reading of the film here. Size and count are those of the kept
		// commands, both 0 when the whole block lies after the saved tick.
		const recording_block_header kept = {block.flags & ~_block_header_last_flag, int16_t(kept_size), kept_count};
		uint8_t encoded[RECORDING_BLOCK_HEADER_SIZE];
		encode_block_header(&kept, encoded);
		append_bytes(bytes, encoded, sizeof(encoded));
		append_bytes(bytes, commands, size_t(kept_size));
		if (was_last) break;
	}
	// The replay state ends before recording starts, and the replay's bytes are not touched after
	// this point.
	set_recording_state(_state_uninitialized);
	const bool started = start_recording_into_last_film(bytes.data(), int32_t(bytes.size()), newest_tick);
	if (!started) error_message(_error_file_system_read, VAEL_HERE, "couldn't read tag header for last recording");
	// Runs even when recording could not start, as the game goes on either way and the player gets
	// the console lines back.
	restore_console_lines();
	return started;
}
