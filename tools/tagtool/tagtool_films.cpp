// tagtool_films: "tagtool film FILE" and "tagtool film --diff A B".
//
// A film or saved game file is a local tag file ('reco' or 'save'): its
// 64-byte tag header, then the tag's data, which the game's own checked
// reader (film_format.h) takes whole. "film" prints what the reader sees,
// one fact a line:
//
//   film<TAB>GROUP<TAB>NAME<TAB>film|saved game<TAB>version=V
//   game<TAB>map=MESH<TAB>type=T<TAB>players=N<TAB>local=L<TAB>seed=XXXXXXXX
//   plugin<TAB>NAME                      one per plugin the game names
//   player<TAB>INDEX<TAB>human|computer<TAB>NAME
//   blocks=B<TAB>commands=C<TAB>ticks=FIRST..LAST<TAB>ending=T<TAB>finished|unfinished
//   verb<TAB>VERB<TAB>COUNT              one per verb used
//   snapshot<TAB>WxH<TAB>encoding=E<TAB>console_lines=N   saved games
//
// or the reader's refusal on standard error with status 1. "--diff" walks
// the commands of two films in order and names the first that differs (its
// number, tick, verb, player and size on each side), status 1, or says
// that they agree, status 0: the films of two machines of one network game
// hold the same commands. A film that ends earlier agrees when the other's
// further commands are all stamped at or after its ending time (they never
// ran on its machine).
#include "tagtool_films.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "film_format.h"
#include "plugins.h"
#include "tag_file_format.h"

namespace
{

struct loaded_film
{
	std::vector<uint8_t> bytes; // the whole file
	tag_header header;
	recording_check check;
};

const uint8_t *film_data(const loaded_film &film)
{
	return film.bytes.data() + TAG_HEADER_SIZE;
}

bool load_film(const char *path, loaded_film *film)
{
	std::ifstream in(path, std::ios::binary);
	if (!in)
	{
		fprintf(stderr, "tagtool: can't open '%s'\n", path);
		return false;
	}
	film->bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
	if (film->bytes.size() < TAG_HEADER_SIZE || film->bytes.size() - TAG_HEADER_SIZE > size_t(INT32_MAX))
	{
		fprintf(stderr, "tagtool: '%s' is no film or saved game (%zu bytes)\n", path, film->bytes.size());
		return false;
	}
	tag_header_decode(film->bytes.data(), &film->header);
	film->header.name[TAG_NAME_LENGTH] = 0;
	if (film->header.group_tag != RECORDING_GROUP_TAG && film->header.group_tag != SAVE_GAME_GROUP_TAG)
	{
		fprintf(stderr, "tagtool: '%s' is no film or saved game (its tag is of group '%s')\n", path, tag_to_string(film->header.group_tag));
		return false;
	}
	char reason[RECORDING_REASON_SIZE];
	if (!check_recording(film_data(*film), int32_t(film->bytes.size() - TAG_HEADER_SIZE), &film->check, reason, sizeof(reason)))
	{
		fprintf(stderr, "tagtool: the film '%s' is refused: %s\n", path, reason);
		return false;
	}
	return true;
}

struct film_command
{
	int32_t number;
	int16_t size;
	int8_t verb;
	uint8_t player;
	int32_t time;
	const uint8_t *bytes;
};

// Every command of a checked film, in order.
std::vector<film_command> commands_of(const loaded_film &film)
{
	std::vector<film_command> commands;
	const uint8_t *data = film_data(film);
	int32_t offset = film.check.header.data_offset;
	recording_block_header block;
	const uint8_t *bytes = nullptr;
	while (next_recording_block(data, film.check.blocks_end, &offset, &block, &bytes))
	{
		for (int32_t walked = 0; walked < block.size;)
		{
			film_command command = {int32_t(commands.size()), int16_t(load_be16(bytes + walked)), int8_t(bytes[walked + 2]), bytes[walked + 3],
				int32_t(load_be32(bytes + walked + 4)), bytes + walked};
			commands.push_back(command);
			walked += command.size;
		}
	}
	return commands;
}

void print_command(const char *side, const film_command &command)
{
	printf("%s\ttick=%d\tverb=%d\tplayer=%d\tsize=%d\n", side, int(command.time), int(command.verb), int(command.player), int(command.size));
}

} // namespace

int tagtool_command_film(const char *path)
{
	loaded_film film;
	if (!load_film(path, &film)) return 1;
	const recording_check &check = film.check;
	const new_game_data &game = check.header.game;
	printf("film\t%s\t%s\t%s\tversion=%d\n", tag_to_string(film.header.group_tag), film.header.name,
		check.header.type == _saved_game_recording_type ? "saved game" : "film", int(check.header.version));
	printf("game\tmap=%s\ttype=%d\tplayers=%d\tlocal=%d\tseed=%08" PRIx32 "\n", tag_to_string(game.parameters.scenario_tag),
		int(game.parameters.type), int(game.player_count), int(game.local_player_index), game.parameters.random_seed);
	enum { MAXIMUM_LISTED_PLUGINS = 64 };
	missing_plugin_info plugins[MAXIMUM_LISTED_PLUGINS];
	const int32_t plugin_count =
		tag_file_plugins_decode_missing(game.parameters.plugin_data, NEW_GAME_PLUGIN_DATA_SIZE, plugins, MAXIMUM_LISTED_PLUGINS);
	for (int32_t index = 0; index < plugin_count; ++index) printf("plugin\t%.*s\n", int(sizeof(plugins[index].name)), plugins[index].name);
	for (int16_t index = 0; index < game.player_count && index < MAXIMUM_PLAYERS_PER_MAP; ++index)
	{
		const new_player_data &player = game.players[index];
		printf("player\t%d\t%s\t%.*s\n", int(index), player.type == 0 ? "human" : "computer", int(sizeof(player.appearance.name)),
			player.appearance.name);
	}
	printf("blocks=%d\tcommands=%d\tticks=%d..%d\tending=%d\t%s\n", int(check.block_count), int(check.command_count), int(check.first_tick),
		int(check.last_tick), int(check.header.recording_ending_time),
		check.finished ? "finished" : check.partial_block_dropped ? "unfinished (its cut last block dropped)" : "unfinished");
	for (int verb = 0; verb < RECORDING_VERB_COUNT; ++verb)
		if (check.verb_counts[verb]) printf("verb\t%d\t%d\n", verb, int(check.verb_counts[verb]));
	if (check.has_save_header)
	{
		const save_game_header &save = check.save_header;
		printf("snapshot\t%dx%d\tencoding=%d\tconsole_lines=%d\n", int(save.snapshot_width), int(save.snapshot_height), int(save.encoding),
			int(save.cached_console_line_count));
	}
	return 0;
}

int tagtool_command_film_diff(const char *first_path, const char *second_path)
{
	loaded_film first, second;
	if (!load_film(first_path, &first) || !load_film(second_path, &second)) return 1;
	const std::vector<film_command> a = commands_of(first), b = commands_of(second);
	const size_t common = a.size() < b.size() ? a.size() : b.size();
	for (size_t index = 0; index < common; ++index)
	{
		if (a[index].size == b[index].size && memcmp(a[index].bytes, b[index].bytes, size_t(a[index].size)) == 0) continue;
		printf("the films differ at command %zu\n", index);
		print_command("first", a[index]);
		print_command("second", b[index]);
		return 1;
	}
	if (a.size() != b.size())
	{
		// A machine that left the game earlier recorded less: what the other
		// recorded for ticks after that end never ran there.
		const bool first_shorter = a.size() < b.size();
		const std::vector<film_command> &longer = first_shorter ? b : a;
		const int32_t end = (first_shorter ? first : second).check.header.recording_ending_time;
		bool all_later = end > 0;
		for (size_t index = common; index < longer.size() && all_later; ++index) all_later = longer[index].time >= end;
		if (all_later)
		{
			printf("the films agree up to tick %d: %zu commands; the %s ends there, before %zu later commands\n", int(end), common,
				first_shorter ? "first" : "second", longer.size() - common);
			return 0;
		}
		printf("the films differ at command %zu: the %s ends there\n", common, a.size() < b.size() ? "first" : "second");
		print_command(a.size() < b.size() ? "second" : "first", a.size() < b.size() ? b[common] : a[common]);
		return 1;
	}
	printf("the films agree: %zu commands\n", a.size());
	return 0;
}
