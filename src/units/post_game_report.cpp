// post_game_report: the solo report, the lobby's standings and the statistics file.
#include "post_game_report.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "errors.h"
#include "files.h"
#include "game.h"
#include "life_cycle.h"
#include "mesh.h"
#include "monsters.h"
#include "new_game.h"
#include "services_dialogs.h"
#include "statistics.h"
#include "string_lists.h"
#include "tag_files.h"
#include "unit_definitions.h"
#include "veterans.h"

#include "lockstep.h"

namespace {

// Turns a finished game's rankings and monster statistics into three products: a report for the
// local team as packed strings, a fixed-size standings record and a comma-separated text file. The
// report steps append through one report_builder, and their call order is the order a reader gets
// the strings back in. encode_survivors must run before encode_ratios, because it works out the
// damage taken that the ratio divides by. The report and the standings live in one static record,
// which their build functions clear and refill and the getters hand out by pointer. The file's
// text is first built whole in memory, then written under a temporary name and renamed.
enum
{
	// Bytes for one report string before it is packed, terminator included, so a long title is cut
	// to 255 characters.
	REPORT_TEXT_SIZE = 256,
	// Sizes two buffers: 200 characters plus ".csv" and the terminator take 205 of file_name's 208
	// bytes, and ".", those 204 and ".new" with a terminator take 210 of temporary_name's 216.
	MAXIMUM_STATISTICS_FILE_NAME_LENGTH = 200,
	// A veteran must exceed this sum: experience 3 with 2 battles gives 5 and is left out, 3 with
	// 3 gives 6 and is shown.
	HERO_MINIMUM_EXPERIENCE_AND_BATTLES = 5
};

// For the run: the last report and standings.
struct post_game_report_globals_data
{
	encoded_postgame_report report;
	orvane_net_game_standings standings;
};

// Zeroed at start, so before the first game the reader finds no strings in use and returns none at
// once.
post_game_report_globals_data post_game_report_globals = {};

// Gives NONE for an absent list instead of looking it up; callers pass that NONE on to
// get_string_from_list.
int16_t string_list_index(tag list_tag)
{
	return tag_file_exists(make_tag("stli"), list_tag) ? string_list_tag_to_string_index(list_tag) : int16_t(NONE);
}

report_format_argument integer_argument(int32_t value)
{
	return {report_format_argument::integer, value, 0.0, nullptr};
}

report_format_argument real_argument(double value)
{
	return {report_format_argument::real, 0, value, nullptr};
}

// A null text becomes an empty one, so a text conversion still has a string to show.
report_format_argument text_argument(const char *value)
{
	return {report_format_argument::text, 0, 0.0, value ? value : ""};
}

// ---------------------------------------------------------------- the report's tables

struct report_builder
{
	// Points at the static report, which encode_postgame_report has cleared before the first
	// append.
	encoded_postgame_report *report;
	int16_t list; // 'in03'
};

// Appends one string while the area's end stays within 1023 bytes.
void append_report_string(report_builder *builder, const char *text)
{
	encoded_postgame_report *report = builder->report;
	const int32_t length = int32_t(strlen(text));
	// With 1000 bytes used, a 22-character string ends at 1023 and fits, while one of 23 is
	// dropped whole. The last byte is never written, so the area keeps the zero there from the
	// reset.
	if (report->string_buffer_size + length + 1 > POSTGAME_REPORT_STRINGS_SIZE - 1) return;
	// The terminator is copied too: it is the only boundary between strings, and the reader steps
	// by it.
	memcpy(report->strings + report->string_buffer_size, text, size_t(length) + 1);
	report->string_buffer_size += length + 1;
	report->string_count = int16_t(report->string_count + 1);
}

// Formats into a local buffer first, so the packed area receives finished text of known length and
// the fit is judged on the result, not on the format.
void append_formatted(report_builder *builder, int16_t string_index, std::initializer_list<report_format_argument> arguments)
{
	char text[REPORT_TEXT_SIZE];
	format_report_string(text, sizeof(text), get_string_from_list(builder->list, string_index), arguments.begin(),
		int32_t(arguments.size()));
	append_report_string(builder, text);
}

// Goes through the checked formatter with no arguments, so a heading that holds a conversion is
// not filled from values that were never passed.
void append_plain(report_builder *builder, int16_t string_index)
{
	append_formatted(builder, string_index, {});
}

// Call it once per row, header row included. A survivors table with its header and three kinds
// ends with a count of 4 and bit 1 set in the flags. The table number must be below
// NUMBER_OF_POSTGAME_REPORT_TABLES, as it indexes the counts directly.
void count_row(report_builder *builder, int16_t table)
{
	builder->report->table_row_counts[table] = int16_t(builder->report->table_row_counts[table] + 1);
	builder->report->valid_table_flags |= 1u << table;
}

// The count goes along because the spelling depends on it; a kind without a spelling gives empty
// text, never null.
const char *kind_name(int16_t monster_type, int32_t count)
{
	const char *name = get_monster_spelling(monster_type, int16_t(count));
	return name ? name : "";
}

// Writes a one-row table holding a single string, the map name followed by the difficulty in
// parentheses. Without a mesh header the name is empty, and without a game the difficulty is entry
// 0.
void encode_title(report_builder *builder)
{
	const mesh_header *header = get_mesh_header();
	const char *map_name = header ? get_string_from_list(header->map_description_string_index, 0) : "";
	const char *difficulty = get_string_from_list(string_list_index(DIFFICULTY_NAMES_STRING_LIST_TAG), game ? game->difficulty_level : 0);
	char text[REPORT_TEXT_SIZE];
	// The format is fixed here and the map name is just an argument, so a percent sign in the name
	// is printed as it stands.
	snprintf(text, sizeof(text), "%s (%s)", map_name, difficulty);
	append_report_string(builder, text);
	count_row(builder, _postgame_title_table);
}

// Works in two passes: the first adds up damage over the kinds that count, the second writes rows.
// The result in damage_taken therefore covers kinds that get no row, and it is set even when the
// table stays empty.
void encode_survivors(report_builder *builder, const team_ranking_data *ranking, int32_t *damage_taken)
{
	monster_statistics kinds[MAXIMUM_MONSTER_STATISTICS];
	int16_t count = gather_monster_statistics(kinds, true);
	// Sorting comes before the row limit, so the kinds dropped by the limit are those the kill
	// order puts last.
	qsort_private(kinds, size_t(count), sizeof(monster_statistics), sort_monster_statistics_by_kills);
	int32_t total_damage = 0;
	*damage_taken = 0;
	// Both passes use this one test; if they differed, the shares would be taken of a total that
	// does not match the rows.
	auto counts = [](const monster_statistics &kind) {
		return (kind.flags & _monster_statistics_friendly_flag) && !(kind.flags & _monster_statistics_invisible_observer_flag);
	};
	for (int16_t index = 0; index < count; ++index)
	{
		if (!counts(kinds[index])) continue;
		total_damage = wrap_add(total_damage, kinds[index].damage_inflicted);
		*damage_taken = wrap_add(*damage_taken, wrap_sub(kinds[index].initial_vitality, kinds[index].current_vitality));
	}
	int16_t rows = 0;
	// The limit counts rows written, not kinds looked at, so skipped kinds use up none of the
	// four.
	for (int16_t index = 0; index < count && rows < MAXIMUM_POSTGAME_REPORT_TABLE_ROWS; ++index)
	{
		const monster_statistics &kind = kinds[index];
		if (!counts(kind)) continue;
		// The header waits for the first kind that counts, so with no such kind the table has no
		// strings, no rows and no valid bit. The header row is five strings: the headline and four
		// column headings, matching the four strings of a data row.
		if (rows == 0)
		{
			if (ranking->extant_unit_count == 1) append_formatted(builder, _solo_single_survivor_header, {integer_argument(1)});
			else append_formatted(builder, _solo_multiple_survivors_header, {integer_argument(ranking->extant_unit_count)});
			append_plain(builder, _solo_kills_unit_header);
			append_plain(builder, _solo_survivors_damage_inflicted_header);
			append_plain(builder, _solo_survivors_kills_header);
			append_plain(builder, _solo_survivors_casualties_header);
			count_row(builder, _postgame_survivors_table);
		}
		append_formatted(builder, _solo_unit_type_format, {text_argument(kind_name(kind.type, kind.initial_count))});
		// Damage 250 out of 1000 gives 25.0. The conversion to double comes before the
		// multiplication, since 30,000,000 times 100 would not fit in 32 bits; a zero total gives
		// 0.0 instead of a division by zero.
		const double share = total_damage != 0 ? double(kind.damage_inflicted) * 100.0 / double(total_damage) : 0.0;
		append_formatted(builder, _solo_percentile_format, {real_argument(share)});
		append_formatted(builder, _solo_integer_format, {integer_argument(kind.kills)});
		// One string carries both numbers, casualties first and the starting count second, so the
		// row still has four strings.
		append_formatted(builder, _solo_side_by_side_integer_format, {integer_argument(kind.casualties), integer_argument(kind.initial_count)});
		count_row(builder, _postgame_survivors_table);
		++rows;
	}
}

// Lists veterans in the order of the initializer list, without sorting, so the row limit keeps the
// first four that qualify. Nothing is written unless the game ended in one of the two victory
// states and the list holds more than one veteran.
void encode_heroes(report_builder *builder)
{
	int16_t veteran_count = 0;
	const monster_initializer *veterans = get_monster_initializers(&veteran_count);
	if (!game || (game->endgame_state != _endgame_successful_victory && game->endgame_state != _endgame_failed_victory) ||
		veteran_count <= 1)
		return;
	int16_t rows = 0;
	for (int16_t index = 0; index < veteran_count && rows < MAXIMUM_POSTGAME_REPORT_TABLE_ROWS; ++index)
	{
		const monster_initializer &veteran = veterans[index];
		const int16_t type = subgroup_tag_to_definition_index(get_monster_definitions(), veteran.monster_tag);
		const monster_definition *definition = get_monster_definition(type);
		// The definition is tested first because the name lookup below reads from it. The
		// experience is widened before the sum, so the addition is done in 32 bits.
		if (!definition || int32_t(veteran.experience) + veteran.battles_survived <= HERO_MINIMUM_EXPERIENCE_AND_BATTLES) continue;
		if (rows == 0)
		{
			append_plain(builder, _solo_heroes_header);
			append_plain(builder, _solo_heroes_name_header);
			append_plain(builder, _solo_heroes_battles_header);
			append_plain(builder, _solo_heroes_experience_header);
			count_row(builder, _postgame_heroes_table);
		}
		const char *name = veteran.name;
		// A veteran without a name of its own takes the one its original index picks from the
		// kind's name list; with no such list the name stays empty.
		if (!name[0] && definition->names_string_list_index != NONE)
			name = get_string_from_list(definition->names_string_list_index, veteran.original_name_string_index);
		append_formatted(builder, _solo_name_and_type_format, {text_argument(name), text_argument(kind_name(type, 1))});
		append_formatted(builder, _solo_integer_format, {integer_argument(veteran.battles_survived)});
		append_formatted(builder, _solo_integer_format, {integer_argument(veteran.experience)});
		count_row(builder, _postgame_heroes_table);
		++rows;
	}
}

// Follows the same plan as encode_survivors, but for the other side and sorted by casualties: a
// summing pass, then up to four rows under a header written on demand.
void encode_enemy_casualties(report_builder *builder)
{
	monster_statistics kinds[MAXIMUM_MONSTER_STATISTICS];
	int16_t count = gather_monster_statistics(kinds, false);
	qsort_private(kinds, size_t(count), sizeof(monster_statistics), sort_monster_statistics_by_casualties);
	// The definition is checked before its flags are read, so a kind whose definition is not found
	// is left out.
	auto counts = [](const monster_statistics &kind) {
		const monster_definition *definition = get_monster_definition(kind.type);
		return kind.initial_count > 0 && kind.casualties >= 1 && definition && !(definition->flags & _monster_cannot_be_autotargeted_flag);
	};
	int32_t total = 0;
	for (int16_t index = 0; index < count; ++index)
	{
		if (counts(kinds[index])) total = wrap_add(total, kinds[index].casualties);
	}
	int16_t rows = 0;
	for (int16_t index = 0; index < count && rows < MAXIMUM_POSTGAME_REPORT_TABLE_ROWS; ++index)
	{
		const monster_statistics &kind = kinds[index];
		if (!counts(kind)) continue;
		if (rows == 0)
		{
			// The headline needs the finished total, hence the separate first pass. It covers all
			// kinds that count: casualties of 9, 5, 4, 2 and 1 give 21 in the headline though the
			// four rows add up to 20.
			append_formatted(builder, _solo_kills_header, {integer_argument(total)});
			append_plain(builder, _solo_kills_unit_header);
			append_plain(builder, _solo_kills_dead_header);
			count_row(builder, _postgame_enemy_casualties_table);
		}
		append_formatted(builder, _solo_unit_type_format, {text_argument(kind_name(kind.type, kind.casualties))});
		append_formatted(builder, _solo_integer_format, {integer_argument(kind.casualties)});
		count_row(builder, _postgame_enemy_casualties_table);
		++rows;
	}
}

// Writes two one-row tables. A zero divisor selects a fixed sentence in place of a number, so both
// tables are present whichever way the game went.
void encode_ratios(report_builder *builder, const team_ranking_data *ranking, int32_t damage_taken)
{
	if (damage_taken == 0) append_plain(builder, _solo_no_damage_taken);
	else
	{
		// A negative damage total is shown as a ratio of 0.0 rather than as a negative number.
		const double ratio = ranking->total_damage < 0 ? 0.0 : double(ranking->total_damage) / double(damage_taken);
		append_formatted(builder, _solo_damage_ratio, {real_argument(ratio)});
	}
	count_row(builder, _postgame_damage_ratio_table);
	if (ranking->casualty_count == 0) append_plain(builder, _solo_no_casualties);
	else
	{
		// Converted before dividing, so 9 kills for 4 casualties give 2.25 and not 2.
		const float ratio = float(ranking->total_kill_count) / float(ranking->casualty_count);
		append_formatted(builder, _solo_kill_ratio, {real_argument(double(ratio))});
	}
	count_row(builder, _postgame_kill_ratio_table);
}

// ---------------------------------------------------------------- the statistics file

void append_format(std::string *text, const char *format, ...) VAEL_PRINTF(2, 3);

// Cuts its result at 1023 characters. Callers here pass it numbers and fixed option names; player,
// team and map names go through append_csv_text instead, which does the quoting.
void append_format(std::string *text, const char *format, ...)
{
	char line[1024];
	va_list arguments;
	va_start(arguments, format);
	vsnprintf(line, sizeof(line), format, arguments);
	va_end(arguments);
	text->append(line);
}

void append_csv_text(std::string *text, const char *field)
{
	// Room for the worst growth of a 255-character field: all quotes double to 510, and the two
	// outer quotes and the terminator make 513 of the 520 bytes.
	char quoted[2 * 256 + 8];
	append_csv_text_field(quoted, sizeof(quoted), field);
	text->append(quoted);
}

// Matches by unique identifier, not by position, so the two player lists need not share an order.
// Returns null when either side is absent or nobody matches; callers then show an id of 0 and an
// empty version.
const new_player_data *player_description(const new_game_data *description, const player_data *player)
{
	if (!description || !player) return nullptr;
	for (int16_t index = 0; index < description->player_count && index < MAXIMUM_PLAYERS_PER_MAP; ++index)
	{
		if (description->players[index].unique_identifier == player->unique_identifier) return &description->players[index];
	}
	return nullptr;
}

// Rounds down, so a tick short of two seconds gives 1; zero and negative times give 0.
int32_t seconds_of(int32_t ticks)
{
	return ticks > 0 ? ticks / TICKS_PER_SECOND : 0;
}

// Builds three blocks with a blank line after each: the settings as name and value, a table of
// teams, and a table of players. Absent game data is written as zeros or empty fields, so the
// lines and columns stay the same for a reader of the file.
std::string build_statistics_text(void)
{
	std::string text;
	const new_game_data *description = get_new_game_data();
	const new_game_parameter_data *parameters = description ? &description->parameters : nullptr;
	const uint32_t options = parameters ? parameters->option_flags : 0;

	char map_name[256] = "";
	if (parameters)
		get_mesh_display_name_in_plugin_list(parameters->scenario_tag, map_name, int32_t(sizeof(map_name)), parameters->plugin_data,
			NEW_GAME_PLUGIN_DATA_SIZE);
	text.append("Map,");
	append_csv_text(&text, map_name);
	text.append("\n");
	const int16_t scoring = parameters ? parameters->scoring : int16_t(0);
	text.append("Type,");
	append_csv_text(&text, get_string_from_list(string_list_index(NETGAME_NAMES_STRING_LIST_TAG), scoring));
	text.append("\n");
	append_format(&text, "Difficulty,%hd\n", parameters ? parameters->difficulty_level : int16_t(0));
	append_format(&text, "Time Limit (s),%ld\n", long(seconds_of(parameters ? parameters->time_limit : 0)));
	append_format(&text, "Pregame Time Limit (s),%ld\n", long(seconds_of(parameters ? parameters->pregame_time_limit : 0)));
	// The order here is the order of the lines in the file; each entry becomes one line with a 1
	// or a 0.
	const struct
	{
		const char *name;
		uint32_t flag;
	} option_lines[] = {
		{"Cooperative", _game_option_cooperative_flag}, {"Allow Teams", _game_option_allow_multiplayer_teams_flag},
		{"Allow Unit Trading", _game_option_allow_unit_trading_flag}, {"Allow Veterans", _game_option_allow_veterans_flag},
		{"Allow Alliances", _game_option_allow_alliances_flag}, {"Overhead Map", _game_option_allow_overhead_map_flag},
		{"Deathmatch", _game_option_deathmatch_flag}, {"Host Observer", _game_option_server_is_observer_flag},
		{"vQDX", _game_option_uses_qdx_flag}, {"Anti-Clump", _game_option_uses_anticlump_flag},
	};
	for (const auto &line : option_lines) append_format(&text, "%s,%d\n", line.name, (options & line.flag) ? 1 : 0);
	text.append("\n");

	// Thirteen columns, filled below by several appends in a row. A new column has to go into this
	// heading and the matching append at the same place.
	text.append("Team,Place,Name,Score,Captain Player,Numbered Flags,Eliminated,Kills,Deaths,Survived,Damage Dealt,Damage Taken,"
				"Damage Remaining\n");
	for (int16_t team_index = 0; team_index < MAXIMUM_TEAMS_PER_MAP; ++team_index)
	{
		const team_data *team = get_team_data(team_index);
		if (!team || team->original_number_of_players == 0) continue;
		const team_ranking_data *ranking = get_team_ranking(team_index);
		// A team without a ranking still gets its row, filled from this local record, which must
		// live as long as the pointer to it is used.
		const team_ranking_data empty = {team_index, NONE, 0, 0, 0, 0, 0, 0, 0};
		if (!ranking) ranking = &empty;
		const player_data *captain = team->captain_player_index >= 0 ? get_player_data(team->captain_player_index) : nullptr;
		append_format(&text, "%hd,%hd,", team_index, ranking->place);
		append_csv_text(&text, captain ? captain->appearance.team_name : "");
		append_format(&text, ",%ld,%hd,", long(ranking->score), team->captain_player_index);
		// Bit 0 prints as 1 and bit 8 as 9, with no separator: bits 0 and 2 give "13". With no
		// bits set the cell is empty.
		for (int number = 0; number < 9; ++number)
		{
			if (team->numbered_flags_captured_flags & (1u << number)) text.push_back(char('1' + number));
		}
		// The damage dealt is shifted down by 8 bits, so 2560 prints as 10; the two costs after it
		// are printed as stored.
		append_format(&text, ",%d,%ld,%ld,%ld,%ld,%ld,%ld\n", (team->flags & _team_has_been_eliminated_flag) ? 1 : 0,
			long(ranking->total_kill_count), long(ranking->casualty_count), long(ranking->extant_unit_count),
			long(ranking->total_damage >> 8), long(ranking->casualty_cost), long(ranking->extant_cost));
	}
	text.append("\n");

	text.append("Player,Team,Name,Human,Metaserver ID,Client Version,Dropped,Kills,Deaths,Survived,Damage Dealt,Damage Taken,"
				"Damage Remaining\n");
	for (int16_t player_index = 0; player_index < get_number_of_players(); ++player_index)
	{
		const player_data *player = get_player_data(player_index);
		if (!player) continue;
		const player_ranking_data *ranking = get_player_ranking(player_index);
		const player_ranking_data empty = {player_index, 0, 0, 0, 0, 0, 0, 0, 0};
		if (!ranking) ranking = &empty;
		const new_player_data *entry = player_description(description, player);
		// The file shows the team the player began with, while the standings record below uses the
		// current team_index.
		append_format(&text, "%hd,%hd,", player_index, player->original_team_index);
		append_csv_text(&text, player->appearance.name);
		append_format(&text, ",%d,%lu,", player->type == _player_type_human ? 1 : 0, (unsigned long)(entry ? entry->metaserver_player_id : 0));
		append_csv_text(&text, entry ? get_version_string(entry->version, false) : "");
		append_format(&text, ",%d,%ld,%ld,%ld,%ld,%ld,%ld\n", (player->flags & _player_has_been_dropped_flag) ? 1 : 0,
			long(ranking->total_kill_count), long(ranking->casualty_count), long(ranking->extant_unit_count),
			long(ranking->total_damage >> 8), long(ranking->casualty_cost), long(ranking->extant_cost));
	}
	text.append("\n");
	return text;
}

// Accepts 1 to 200 characters with no slash and no leading dot. That keeps the file inside its
// folder and keeps final names apart from the temporary ones, which start with a dot.
bool plain_file_name(const char *name)
{
	const size_t length = name ? strlen(name) : 0;
	return length > 0 && length <= MAXIMUM_STATISTICS_FILE_NAME_LENGTH && !strchr(name, '/') && name[0] != '.';
}

// Writes `text` as `file_name` in `folder`: all of it under a temporary name,
// flushed, then renamed over any old file.
bool write_file_whole(const file_reference *folder, const char *file_name, const std::string &text)
{
	char temporary_name[MAXIMUM_STATISTICS_FILE_NAME_LENGTH + 16];
	snprintf(temporary_name, sizeof(temporary_name), ".%s.new", file_name);
	file_reference temporary = *folder;
	file_reference_set_name(&temporary, temporary_name);
	// A failure in either step removes whatever was created, so no temporary file is left behind.
	if (!file_create(&temporary) || !file_open(&temporary, _permission_read_flag | _permission_write_flag))
	{
		file_delete(&temporary);
		return false;
	}
	// Synchronizing comes before the rename, so the final name does not come to stand for data
	// that has not reached the disk. An empty text skips the write but not the flush.
	const bool written = (text.empty() || file_write(&temporary, int32_t(text.size()), text.data())) && file_synchronize(&temporary);
	// Closed on its own line so that the file is closed after a failed write as well, before it is
	// deleted.
	const bool closed = file_close(&temporary);
	// Until this rename an old file of the same name is untouched, so a failure up to here leaves
	// it as it was.
	if (!written || !closed || !file_rename(&temporary, file_name))
	{
		file_delete(&temporary);
		return false;
	}
	return true;
}

} // namespace

// ---------------------------------------------------------------- the report

void encode_postgame_report(void)
{
	encoded_postgame_report &report = post_game_report_globals.report;
	// Cleared before the tests below, so leaving early gives an empty report and not the previous
	// game's.
	report = {};
	const team_data *team = local_player_team_index != NONE ? get_team_data(local_player_team_index) : nullptr;
	if (!team || team->captain_player_index == NONE) return;
	const team_ranking_data *ranking = get_team_ranking(local_player_team_index);
	// Without a ranking the counts are zero, so the kill ratio becomes its no-casualties sentence.
	const team_ranking_data empty = {local_player_team_index, 0, 0, 0, 0, 0, 0, 0, 0};
	if (!ranking) ranking = &empty;
	report_builder builder = {&report, string_list_index(SOLO_REPORT_STRING_LIST_TAG)};
	encode_title(&builder);
	int32_t damage_taken = 0;
	// Fills damage_taken for encode_ratios. Moving any of these calls also moves its strings
	// within the packed area.
	encode_survivors(&builder, ranking, &damage_taken);
	encode_heroes(&builder);
	encode_enemy_casualties(&builder);
	encode_ratios(&builder, ranking, damage_taken);
}

const encoded_postgame_report *get_encoded_postgame_report(void)
{
	// The same address for the whole run; what it points at changes with the next
	// encode_postgame_report.
	return &post_game_report_globals.report;
}

const char *get_next_encoded_postgame_report_string(const encoded_postgame_report *report, int32_t *offset)
{
	// Start with an offset of 0 and call until null. With "ab" and "c" packed, 5 bytes are in use:
	// the calls return "ab" and move to 3, return "c" and move to 5, then return null.
	if (!report || !offset || *offset < 0 || *offset >= report->string_buffer_size || *offset >= POSTGAME_REPORT_STRINGS_SIZE)
		return nullptr;
	const char *string = report->strings + *offset;
	const size_t length = strnlen(string, size_t(POSTGAME_REPORT_STRINGS_SIZE - *offset));
	const int32_t next = *offset + int32_t(length) + 1;
	// Reports encoded here use at most 1023 bytes, so for them the offset moves on with each
	// string.
	if (next < POSTGAME_REPORT_STRINGS_SIZE) *offset = next;
	return string;
}

// ---------------------------------------------------------------- standings

void build_orvane_net_game_standings(int16_t game_ended_code)
{
	orvane_net_game_standings &standings = post_game_report_globals.standings;
	// Also clears the gaps: teams and players are stored at their own index, and team_valid_flag
	// tells a team from an unused slot. Without a local player or a game the whole record stays
	// zero.
	standings = {};
	const player_data *local_player = local_player_index != NONE ? get_player_data(local_player_index) : nullptr;
	if (!local_player || !game) return;
	const new_game_data *description = get_new_game_data();
	standings.game_ended_code = game_ended_code;
	standings.game_scoring = game->scoring;
	standings.game_version = (game->option_flags & (_game_option_uses_qdx_flag | _game_option_uses_anticlump_flag)) ? 1 : 0;
	standings.time_limit = game->original_time_limit;
	standings.actual_time_elapsed = game->game_time;
	const new_player_data *local_entry = player_description(description, local_player);
	standings.orvane_net_player_id = local_entry ? int32_t(local_entry->metaserver_player_id) : 0;
	standings.number_of_players = get_number_of_players();
	standings.number_of_teams = actual_number_of_teams;
	for (int16_t team_index = 0; team_index < MAXIMUM_TEAMS_PER_MAP; ++team_index)
	{
		const team_data *team = get_team_data(team_index);
		if (!team || team->original_number_of_players == 0) continue;
		orvane_net_game_standings_team &entry = standings.teams[team_index];
		const team_ranking_data *ranking = get_team_ranking(team_index);
		entry.team_valid_flag = 1;
		entry.team_eliminated_flag = (team->flags & _team_has_been_eliminated_flag) ? 1 : 0;
		entry.time_of_elimination = team->game_time_at_elimination;
		entry.place = ranking ? ranking->place : int16_t(NONE);
		entry.captain_player_index = team->captain_player_index;
	}
	// The second bound protects the record's fixed array, whatever the player count says.
	for (int16_t player_index = 0; player_index < get_number_of_players() && player_index < MAXIMUM_PLAYERS_PER_MAP; ++player_index)
	{
		const player_data *player = get_player_data(player_index);
		if (!player) continue;
		orvane_net_game_standings_player &entry = standings.players[player_index];
		const player_ranking_data *ranking = get_player_ranking(player_index);
		const new_player_data *description_entry = player_description(description, player);
		entry.team_index = player->team_index;
		entry.player_finished_game_flag = (player->flags & _player_has_been_dropped_flag) ? 0 : 1;
		entry.time_played = player->game_time_at_drop;
		// A player without a ranking keeps the zeros from the reset.
		if (ranking)
		{
			entry.units_killed = ranking->total_kill_count;
			entry.units_lost = ranking->casualty_count;
			// Drops the low 8 bits, so 1000 becomes 3; the points lost are copied unshifted.
			entry.points_killed = ranking->total_damage >> 8;
			entry.points_lost = ranking->casualty_cost;
		}
		entry.orvane_net_player_id = description_entry ? int32_t(description_entry->metaserver_player_id) : 0;
	}
}

const orvane_net_game_standings *get_orvane_net_game_standings(void)
{
	return &post_game_report_globals.standings;
}

// ---------------------------------------------------------------- the statistics file

void append_csv_text_field(char *output, size_t size, const char *text)
{
	// Writes from the start of the output, despite its name; append_csv_text does the appending. A
	// null text counts as empty, and a size of 0 leaves the output untouched.
	if (!output || size == 0) return;
	if (!text) text = "";
	std::string field;
	// A spreadsheet takes a cell starting so as a formula: keep it text.
	if (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@' || text[0] == '\t' || text[0] == '\r') field.push_back('\'');
	field.append(text);
	// Decided once the apostrophe is in place. The text =1,2 first becomes '=1,2 and then, because
	// of the comma, "'=1,2" with quotes around it.
	const bool quoted = field.find_first_of(",\"\r\n") != std::string::npos;
	std::string result;
	if (quoted) result.push_back('"');
	for (char character : field)
	{
		// A quote inside the field is written twice, so a"b becomes "a""b".
		if (character == '"') result.push_back('"');
		result.push_back(character);
	}
	if (quoted) result.push_back('"');
	// Equal sizes count as too long, because the terminator needs a byte as well.
	if (result.size() >= size)
	{
		// Cut whole: a cut quoted field must still close its quotes.
		result.resize(size - 1);
		if (quoted && size >= 3)
		{
			while (!result.empty() && result.back() == '"') result.pop_back();
			// Keeps one byte for the closing quote and one for the terminator. With size 8, ab"cd
			// quotes to 8 characters, is cut to 7, then to 6, and with the closing quote ends as
			// "ab""c".
			if (result.size() + 1 > size - 2) result.resize(size - 2);
			result.push_back('"');
		}
	}
	memcpy(output, result.c_str(), result.size() + 1);
}

bool save_game_statistics_csv(const char *name)
{
	file_reference folder;
	file_reference_create(&folder, _file_reference_application_relative);
	file_reference_add_directory(&folder, RECORDING_STATISTICS_FOLDER);
	// The folder is not created here, so its absence is how the statistics file is switched off.
	if (!file_exists(&folder)) return false;
	// Stays empty when the name is refused, which the test before writing takes as a failure.
	char file_name[MAXIMUM_STATISTICS_FILE_NAME_LENGTH + 8] = "";
	if (plain_file_name(name)) snprintf(file_name, sizeof(file_name), "%s.csv", name);
	file_reference final_reference = folder;
	// The question mark merely fills the logged path for a refused name; no file of that name is
	// written.
	file_reference_set_name(&final_reference, file_name[0] ? file_name : "?");
	char path[MAXIMUM_FILENAME_LENGTH + 1];
	file_reference_get_name(&final_reference, _name_full_flag, path);
	log_message(VAEL_HERE, "Saving film statistics to \"%s\" ...", path);
	if (!file_name[0] || !write_file_whole(&folder, file_name, build_statistics_text()))
	{
		log_message(VAEL_HERE, "Error opening film statistics file \"%s\"!", path);
		return false;
	}
	return true;
}

void format_damage_string(int32_t damage, char output[DAMAGE_STRING_SIZE])
{
	// Old games truncate and newer ones round to nearest: damage 1000 shows as 10 by the first
	// rule and as 1128 >> 8 = 4 by the second. The sum is done in 64 bits so that adding 128 near
	// the 32-bit limit cannot overflow.
	const int32_t shown = game_play_version <= DAMAGE_DIVIDED_BY_100_UNTIL_VERSION ? damage / 100 : int32_t((int64_t(damage) + 128) >> 8);
	snprintf(output, DAMAGE_STRING_SIZE, "%d", int(shown));
}

// ---------------------------------------------------------------- safe formatting

void format_report_string(char *output, size_t size, const char *format, const report_format_argument *arguments,
	int32_t argument_count)
{
	format_checked_string(output, size, format ? format : "", arguments, argument_count);
}
