// The film and saved-game format: what the checked reader accepts, what it
// refuses and why, and the header the writer builds.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "film_test_support.h"

namespace
{

const test_block last_empty_block = {_block_header_last_flag, {}};

// A finished film: two blocks of one command each, then the last block.
test_film finished_film(void)
{
	test_film film;
	film.ending_time = 40;
	// Each command lists its tick, verb, player and size, so block 0 holds 48 bytes at tick 6 and
	// block 1 holds 20 at tick 9. After the 2600-byte header, with 8 bytes per block header, the
	// blocks start at 2600, 2656 and 2684 and the film ends at 2692. Expected offsets below rest
	// on these numbers.
	film.blocks = {{0, {{6, 16, 0, 48}}}, {0, {{9, 3, 1, 20}}}, last_empty_block};
	return film;
}

bool check(const std::vector<uint8_t> &bytes, recording_check *result, std::string *reason)
{
	char text[RECORDING_REASON_SIZE] = {};
	const bool accepted = check_recording(bytes.data(), int32_t(bytes.size()), result, text, sizeof(text));
	*reason = text;
	return accepted;
}

TEST(film_format, the_forms_the_reader_accepts)
{
	struct accepted_case
	{
		const char *what;
		test_film film;
		// Runs on the built bytes, after the header was encoded, so it can cut or patch a film
		// without any length following. Null leaves the bytes alone.
		std::function<void(std::vector<uint8_t> &)> change;
		bool finished, partial;
		int32_t blocks, commands, snapshot_length;
	};
	test_film unfinished = finished_film();
	// An ending tick of 0 goes with the missing last block; with an ending tick set, the next test
	// expects a refusal. The two blocks end at 2684, so cutting 5 bytes leaves 23 of block 1's 28:
	// that block is dropped whole, and one block with one command remains.
	unfinished.ending_time = 0;
	unfinished.blocks.pop_back();
	test_film version_two = finished_film();
	test_film empty_last = finished_film();
	empty_last.blocks = {last_empty_block};
	test_film saved16, saved32;
	saved16.type = saved32.type = _saved_game_recording_type;
	// Encoding 2 takes 2 bytes a pixel: 160 x 120 x 2 = 38400, plus the 2608-byte save header,
	// gives 41008. The other saved game keeps the default encoding 3 at 4 bytes a pixel: 76800 +
	// 2608 = 79408.
	saved16.picture_encoding = 2;
	// Tick 100 falls between the commands at 90 and 105. The same order in a plain film is an
	// error, as the ending at tick 8 in the next test shows.
	saved16.ending_time = saved32.ending_time = 100;
	// A saved game may hold commands stamped after its tick (a restore drops them).
	saved16.blocks = saved32.blocks = {{0, {{90, 3, 0, 12}}}, {0, {{105, 3, 0, 12}}}, last_empty_block};
	test_film veterans = finished_film();
	// The most the reader takes: 400 records of 40 bytes, which move the first block from 2600 to
	// 18600.
	veterans.initializer_records = 400;
	const accepted_case cases[] = {
		{"a finished film", finished_film(), nullptr, true, false, 3, 2, 0},
		{"a film never finished, cut in its last block", unfinished, [](std::vector<uint8_t> &b) { b.resize(b.size() - 5); }, false, true, 1, 1, 0},
		{"a film never finished, cut between blocks", unfinished, nullptr, false, false, 2, 2, 0},
		{"version 2 is read with the same layout", version_two, [](std::vector<uint8_t> &b) { store_be16(b.data(), 2); }, true, false, 3, 2, 0},
		{"an empty last block is a valid end", empty_last, nullptr, true, false, 1, 0, 0},
		{"a saved game from a 16-bit screen", saved16, nullptr, true, false, 3, 2, 41008},
		{"a saved game from a 32-bit screen", saved32, nullptr, true, false, 3, 2, 79408},
		{"400 veterans", veterans, nullptr, true, false, 3, 2, 0},
	};
	for (const accepted_case &c : cases)
	{
		std::vector<uint8_t> bytes = build_test_film(c.film);
		if (c.change) c.change(bytes);
		recording_check result;
		std::string reason;
		// Ends the test at the first refusal, since the fields compared below describe an accepted
		// film.
		ASSERT_TRUE(check(bytes, &result, &reason)) << c.what << ": " << reason;
		EXPECT_EQ(result.finished, c.finished) << c.what;
		EXPECT_EQ(result.partial_block_dropped, c.partial) << c.what;
		EXPECT_EQ(result.block_count, c.blocks) << c.what;
		EXPECT_EQ(result.command_count, c.commands) << c.what;
		EXPECT_EQ(result.header.snapshot_length, c.snapshot_length) << c.what;
		EXPECT_EQ(result.has_save_header, c.snapshot_length > 0) << c.what;
	}
}

TEST(film_format, damaged_films_are_refused_with_their_reason)
{
	// These are 2600 and 2608. A block header keeps its byte count at +4 and its command count at
	// +6; a command keeps its size at +0, verb at +2, player at +3 and tick at +4.
	enum { FIRST_BLOCK = RECORDING_FILE_HEADER_SIZE, FIRST_COMMAND = FIRST_BLOCK + RECORDING_BLOCK_HEADER_SIZE };
	struct refused_case
	{
		const char *what;
		// Edits the film before it is built, so the sizes and counts are computed to match the
		// edit.
		std::function<void(test_film &)> film;
		// Patches the built bytes, so a length or count can contradict what it describes. When a
		// case has both, the film's edit comes first.
		std::function<void(std::vector<uint8_t> &)> damage;
		const char *reason;
	};
	// Some cases break two rules, and the text fixes which is reported: an initializer length of
	// 41 also disagrees with the data offset 2600, yet the length is named. For sizes short of
	// their block, block 0 has commands of 48 and 12 bytes; its byte count becomes 64 and 4 zero
	// bytes follow them, too few for a command.
	const refused_case cases[] = {
		{"version 4", nullptr, [](std::vector<uint8_t> &b) { store_be16(b.data(), 4); }, "its version 4 is newer than 3"},
		{"a data offset off by one", nullptr, [](std::vector<uint8_t> &b) { store_be32(b.data() + 4, 2601); },
			"its data offset is 2601, its lengths give 2600"},
		{"an initializer length not of whole records", nullptr, [](std::vector<uint8_t> &b) { store_be32(b.data() + 24, 41); },
			"its initializers take 41 bytes (whole records of 40, at most 400 of them)"},
		{"a block of 2049 bytes", nullptr, [](std::vector<uint8_t> &b) { store_be16(b.data() + FIRST_BLOCK + 4, 2049); },
			"block 0 at 2600 says 2049 bytes of commands (0 to 2048)"},
		{"a 7-byte command", nullptr, [](std::vector<uint8_t> &b) { store_be16(b.data() + FIRST_COMMAND, 7); },
			"block 0 holds a command of 7 bytes (at least 8)"},
		{"command sizes beyond their block", nullptr, [](std::vector<uint8_t> &b) { store_be16(b.data() + FIRST_COMMAND, 50); },
			"block 0 holds a command of 50 bytes where 48 remain of its 48"},
		{"command sizes short of their block", [](test_film &f) { f.blocks[0].commands.push_back({6, 3, 0, 12}); },
			[](std::vector<uint8_t> &b) { store_be16(b.data() + FIRST_BLOCK + 4, 60 + 4); b.insert(b.begin() + FIRST_COMMAND + 60, 4, 0); },
			"block 0 ends in 4 bytes that are no command"},
		{"a count that is not the commands'", nullptr, [](std::vector<uint8_t> &b) { store_be16(b.data() + FIRST_BLOCK + 6, 2); },
			"block 0 says 2 commands and holds 1"},
		{"verb 0", nullptr, [](std::vector<uint8_t> &b) { b[FIRST_COMMAND + 2] = 0; }, "block 0 holds a command of verb 0 (1 to 127)"},
		{"a tick going back", [](test_film &f) { f.blocks[1].commands[0].time = 5; }, nullptr,
			"block 1 holds a command of tick 5 after one of tick 6"},
		{"player index 17", [](test_film &f) { f.blocks[1].commands[0].player = 17; }, nullptr,
			"block 1 holds a command of player 17 (below 2, or 255)"},
		{"unknown block flags", [](test_film &f) { f.blocks[0].flags = 4; }, nullptr, "block 0 has the flags 0x4"},
		{"bytes after the end", nullptr, [](std::vector<uint8_t> &b) { b.insert(b.end(), 3, 0); }, "3 bytes follow its last block"},
		{"a second last block", [](test_film &f) { f.blocks.push_back(last_empty_block); }, nullptr, "8 bytes follow its last block"},
		{"a finished film cut short", nullptr, [](std::vector<uint8_t> &b) { b.resize(b.size() - 3); }, "block 2 at 2684 runs past the end of the file"},
		{"an ending without a last block", [](test_film &f) { f.blocks.pop_back(); }, nullptr, "it ends at tick 40 but has no last block"},
		{"an ending before the last command", [](test_film &f) { f.ending_time = 8; }, nullptr, "it ends at tick 8, before its last command at tick 9"},
		{"a film with a snapshot", nullptr, [](std::vector<uint8_t> &b) { store_be32(b.data() + 16, 8); }, "its snapshot length 8 does not suit a film"},
		{"a header cut short", nullptr, [](std::vector<uint8_t> &b) { b.resize(2599); }, "it holds 2599 bytes, less than its 2600-byte header"},
	};
	for (const refused_case &c : cases)
	{
		test_film film = finished_film();
		if (c.film) c.film(film);
		std::vector<uint8_t> bytes = build_test_film(film);
		if (c.damage) c.damage(bytes);
		recording_check result;
		std::string reason;
		EXPECT_FALSE(check(bytes, &result, &reason)) << c.what;
		// The whole text must match, so a film refused by another check than the intended one
		// fails here.
		EXPECT_EQ(reason, c.reason) << c.what;
	}
}

TEST(film_format, a_saved_games_picture_and_console_must_agree_with_its_header)
{
	test_film saved;
	saved.type = _saved_game_recording_type;
	saved.ending_time = 10;
	saved.blocks = {last_empty_block};
	// With the snapshot placed first after the file header, the save header starts at 2600. In it
	// the width is at +0, the encoding at +16 and the console line count at +2604.
	enum { SAVE = RECORDING_FILE_HEADER_SIZE };
	const struct
	{
		const char *what;
		std::function<void(std::vector<uint8_t> &)> damage;
		const char *reason;
	} cases[] = {
		{"a picture wider than 160", [](std::vector<uint8_t> &b) { store_be16(b.data() + SAVE, 161); }, "its picture is 161 x 120 (at most 160 x 120)"},
		{"a 16-bit encoding under a 32-bit picture's length", [](std::vector<uint8_t> &b) { store_be16(b.data() + SAVE + 16, 2); },
			"its snapshot length 79408 does not hold its 160 x 120 picture (41008 bytes)"},
		{"eleven console lines", [](std::vector<uint8_t> &b) { store_be16(b.data() + SAVE + 2604, 11); }, "it keeps 11 console lines (at most 10)"},
	};
	for (const auto &c : cases)
	{
		std::vector<uint8_t> bytes = build_test_film(saved);
		c.damage(bytes);
		recording_check result;
		std::string reason;
		EXPECT_FALSE(check(bytes, &result, &reason)) << c.what;
		EXPECT_EQ(reason, c.reason) << c.what;
	}
}

TEST(film_format, the_header_keeps_only_the_players_in_the_game)
{
	new_game_data game = test_game_record();
	// Slot 5 lies past the game's two players, so its filler must not reach the header.
	memset(&game.players[5], 0xAB, sizeof(game.players[5]));
	recording_file_header header;
	// The 80 bytes of initializers are two records of 40 and there is no snapshot, so the
	// initializers start at 2600 and what follows them at 2680.
	build_recording_header(&header, _normal_recording_type, &game, 0, 80, 0, 0);
	EXPECT_EQ(header.snapshot_offset, 2600);
	EXPECT_EQ(header.monster_initializers_offset, 2600);
	EXPECT_EQ(header.monster_placement_offset, 2680);
	EXPECT_EQ(header.data_offset, 2680);
	const new_player_data zero = {};
	for (int16_t index = game.player_count; index < MAXIMUM_PLAYERS_PER_MAP; ++index)
		EXPECT_EQ(memcmp(&header.game.players[index], &zero, sizeof(zero)), 0) << "player " << index;

	// The stored bytes decode to the same record.
	uint8_t bytes[RECORDING_FILE_HEADER_SIZE];
	encode_recording_header(&header, bytes);
	recording_file_header decoded;
	char reason[RECORDING_REASON_SIZE];
	ASSERT_TRUE(decode_recording_header(bytes, &decoded, reason, sizeof(reason))) << reason;
	EXPECT_EQ(memcmp(&decoded.game, &header.game, sizeof(header.game)), 0);
	EXPECT_EQ(decoded.data_offset, 2680);

	// A count above 16 copies 16 records, never more.
	game.player_count = 17;
	build_recording_header(&header, _normal_recording_type, &game, 0, 0, 0, 0);
	// The count is stored as given; the limit of 16 applies to the records copied.
	EXPECT_EQ(header.game.player_count, 17);
}

TEST(film_format, the_saved_game_header_round_trips)
{
	save_game_header save = {};
	save.snapshot_width = 160;
	save.snapshot_height = 120;
	// A negative x, a yaw with its top bit set and, below, a zoom factor beyond 16 bits would come
	// back changed if stored too narrow or with the wrong sign.
	save.observer = {{-123456, 654321}, 0x8123};
	save.encoding = 3;
	save.zoom_factor = 0x18000;
	save.cached_console_line_count = 2;
	save.cached_console_text[0] = {-1, "the system"};
	save.cached_console_text[1] = {3, "player three"};
	uint8_t bytes[SAVE_GAME_HEADER_SIZE];
	encode_save_game_header(&save, bytes);
	EXPECT_EQ(load_be16(bytes), 160);
	EXPECT_EQ(load_be32(bytes + 4), uint32_t(-123456));
	EXPECT_EQ(load_be16(bytes + 24), 0xFFFF); // the first line's owner
	EXPECT_EQ(load_be16(bytes + 2604), 2);
	save_game_header decoded;
	decode_save_game_header(bytes, &decoded);
	EXPECT_EQ(decoded.observer.position.x, -123456);
	EXPECT_EQ(decoded.observer.position.y, 654321);
	EXPECT_EQ(decoded.observer.yaw, 0x8123);
	EXPECT_EQ(decoded.zoom_factor, 0x18000);
	EXPECT_STREQ(decoded.cached_console_text[1].string, "player three");
	EXPECT_EQ(decoded.cached_console_text[0].owner_player_index, -1);
}

} // namespace
