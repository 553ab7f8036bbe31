// veterans: the veterans list, its film and packet form, and unit trading.
#include "veterans.h"

#include <cstring>

#include "collection_references.h"
#include "definitions.h"
#include "errors.h"
#include "game.h"
#include "markers.h"
#include "monsters.h"
#include "objects.h"
#include "players.h"
#include "statistics.h"
#include "unit_definitions.h"
#include "world_digest.h"

#include "lockstep.h"

namespace {

// For the run (see the header).
struct monster_initializer_globals_data
{
	bool initialized;
	uint8_t unused0; // the record's padding, named
	// The first count slots of data are live. Later slots can hold stale records, since several
	// functions shorten the list by lowering the count without clearing anything.
	int16_t count;
	int16_t backup_count;
	int16_t unused1;
	monster_initializer data[MAXIMUM_MONSTER_INITIALIZERS_PER_MAP];
	// A single saved copy with its own count. Resetting the live list leaves it alone, while
	// initialize_monster_initializers clears both.
	monster_initializer backup_data[MAXIMUM_MONSTER_INITIALIZERS_PER_MAP];
};

monster_initializer_globals_data monster_initializer_globals = {};

// With no game loaded every option reads as off, so callers that test an option first get their
// refusal without a crash.
bool option(uint32_t flag)
{
	return game && (game->option_flags & flag);
}

// A negative result puts the first argument in front, so the sort runs from most to least
// experienced: 9 goes before 4.
int compare_experience(const void *a, const void *b)
{
	const uint8_t first = static_cast<const monster_initializer *>(a)->experience;
	const uint8_t second = static_cast<const monster_initializer *>(b)->experience;
	return first == second ? 0 : (first > second ? -1 : 1);
}

// The range check comes before the lookup, so NONE or an out-of-range index yields null and
// callers need one null test.
const player_data *player_of(int16_t player_index)
{
	return player_index >= 0 && player_index < MAXIMUM_PLAYERS_PER_MAP ? get_player_data(player_index) : nullptr;
}

// Whether a record owned by `owner` may go to a unit of `player`: its own,
// or one of a teammate of the same team.
bool veteran_belongs_to_team_of(uint32_t owner, const player_data *player)
{
	if (owner == player->unique_identifier) return true;
	// A player without a team gets its own records and no others. Without this test, two teamless
	// players would compare equal on NONE and share veterans.
	if (player->team_index == NONE) return false;
	for (int16_t index = 0; index < get_number_of_players(); ++index)
	{
		const player_data *other = get_player_data(index);
		if (other && other->unique_identifier == owner && other->team_index == player->team_index) return true;
	}
	return false;
}

} // namespace

// Writes a fixed layout: four big-endian 32-bit words at 0 to 15, four single bytes at 16 to 19,
// the two pad bytes, then the name from 22. decode_monster_initializer reads the same offsets, so
// the two must change together.
void encode_monster_initializer(const monster_initializer *record, uint8_t bytes[MONSTER_INITIALIZER_SIZE])
{
	store_be32(bytes + 0, record->flags);
	store_be32(bytes + 4, record->owner_player_identifier);
	store_be32(bytes + 8, record->unit_tag);
	store_be32(bytes + 12, record->monster_tag);
	bytes[16] = record->experience;
	bytes[17] = uint8_t(record->battles_survived);
	bytes[18] = uint8_t(record->color_table_permutation);
	bytes[19] = uint8_t(record->original_name_string_index);
	// The pad is copied as raw bytes with no byte-order conversion, and decoding copies it back
	// the same way, so its bytes survive a round trip.
	memcpy(bytes + 20, &record->pad, 2);
	memcpy(bytes + 22, record->name, MONSTER_INITIALIZER_NAME_LENGTH);
}

void decode_monster_initializer(const uint8_t bytes[MONSTER_INITIALIZER_SIZE], monster_initializer *record)
{
	record->flags = load_be32(bytes + 0);
	record->owner_player_identifier = load_be32(bytes + 4);
	record->unit_tag = load_be32(bytes + 8);
	record->monster_tag = load_be32(bytes + 12);
	record->experience = bytes[16];
	record->battles_survived = int8_t(bytes[17]);
	record->color_table_permutation = int8_t(bytes[18]);
	record->original_name_string_index = int8_t(bytes[19]);
	memcpy(&record->pad, bytes + 20, 2);
	memcpy(record->name, bytes + 22, MONSTER_INITIALIZER_NAME_LENGTH);
	// Names come from peers and films: never trust the terminator.
	record->name[MONSTER_INITIALIZER_NAME_LENGTH - 1] = 0;
}

// ---------------------------------------------------------------- veterans

void initialize_monster_initializers(void)
{
	monster_initializer_globals = {};
	monster_initializer_globals.initialized = true;
}

// Dropping the count is enough to empty the list. The backup and its count stay, so
// restore_monster_initializers_from_backup still works afterwards.
void reset_monster_initializers(void)
{
	monster_initializer_globals.count = 0;
}

// Flags are set to zero as a whole, which makes each live record available to
// get_monster_initializer again.
void mark_monster_initializers_as_unused(void)
{
	monster_initializer_globals_data &g = monster_initializer_globals;
	for (int16_t index = 0; index < g.count; ++index) g.data[index].flags = 0;
}

// Copies the full array, stale slots included, and replaces the previous backup. The used flags
// are saved along with the records, so a restore brings back which veterans were taken.
void backup_monster_initializers(void)
{
	monster_initializer_globals_data &g = monster_initializer_globals;
	memcpy(g.backup_data, g.data, sizeof(g.data));
	g.backup_count = g.count;
}

void restore_monster_initializers_from_backup(void)
{
	monster_initializer_globals_data &g = monster_initializer_globals;
	memcpy(g.data, g.backup_data, sizeof(g.data));
	g.count = g.backup_count;
}

// Turns the end of a map into the list for the next one: unclaimed veterans are kept, then
// surviving units of human players are appended, and the result is sorted. It reads the live
// monsters and their objects, so it has to run while they still exist.
void build_monster_initializers(void)
{
	monster_initializer_globals_data &g = monster_initializer_globals;
	// The records nobody took this map, and that were worth keeping.
	int16_t kept = 0;
	for (int16_t index = 0; index < g.count; ++index)
	{
		const monster_initializer &record = g.data[index];
		// Compacts in place. kept is at most index, so a write cannot land on a record still to be
		// read. With a used record, one of zero experience and one of experience 5, the third
		// moves to slot 0 and kept ends at 1.
		if (!(record.flags & _monster_initializer_used_flag) && record.experience != 0) g.data[kept++] = record;
	}
	g.count = kept;

	// Kept records come first and the loop stops when the list is full, so in a crowded list the
	// later monsters are the ones left out, whatever their experience.
	for (int16_t monster_index = 0; monster_index < MAXIMUM_MONSTERS_PER_MAP && g.count < MAXIMUM_MONSTER_INITIALIZERS_PER_MAP; ++monster_index)
	{
		const monster_data *monster = try_get_monster_data(monster_index);
		// Empty monster slots and stoned monsters leave no record.
		if (!monster || monster->action == _monster_action_stoned) continue;
		const player_data *player = player_of(monster->owner_player_index);
		const unit_definition *unit = get_unit_definition(monster->unit_type);
		if (!player || player->type != _player_type_human || !unit) continue;
		const object_data *object = get_object_data(monster->object_index);
		monster_initializer &record = g.data[g.count++];
		// The slot may hold an old record, so it is cleared before filling. This also leaves the
		// used flag off, which makes the new veteran available.
		record = {};
		record.owner_player_identifier = player->unique_identifier;
		// The parent tag is stored, not the unit's own type, and get_monster_initializer compares
		// it with the parent tag of the unit being fielded.
		record.unit_tag = unit->parent_unit_tag;
		record.monster_tag = unit->monster_tag;
		record.original_name_string_index = monster->original_name_string_index;
		record.experience = monster->experience;
		record.battles_survived = int8_t(uint8_t(monster->battles_survived) + 1);
		// The color is stored as a permutation within the unit's collection. A monster without an
		// object gets permutation 0.
		record.color_table_permutation =
			int8_t(object ? get_collection_reference_permutation(unit->collection_reference_index, object->color_table_index) : 0);
		strlcpy(record.name, monster->name, sizeof(record.name));
	}
	// The order matters later: adjust_monster_initializers_for_coop trims from the end, so on a
	// freshly built list it drops the least experienced.
	qsort_private(g.data, size_t(g.count), sizeof(monster_initializer), compare_experience);
}

// Picks the most experienced free record that fits this unit type and the player's team, and marks
// it used so that the next call finds another. The result points into the live list, so it stays
// meaningful until the list is rebuilt, restored or imported. Null means no veteran is available.
const monster_initializer *get_monster_initializer(int16_t unit_type)
{
	monster_initializer_globals_data &g = monster_initializer_globals;
	const unit_definition *unit = get_unit_definition(unit_type);
	if (!option(_game_option_allow_veterans_flag) || !unit || unit->parent_unit_tag == NONE_TAG) return nullptr;
	const player_data *player = player_of(unit->player_index);
	if (!player) return nullptr;
	monster_initializer *best = nullptr;
	for (int16_t index = 0; index < g.count; ++index)
	{
		monster_initializer &record = g.data[index];
		if (record.flags & _monster_initializer_used_flag) continue;
		// One matching tag is enough. A record with a different unit tag but the same monster tag
		// still qualifies, and it is skipped when both differ.
		if (record.unit_tag != unit->parent_unit_tag && record.monster_tag != unit->monster_tag) continue;
		// From this version both tags must resolve to a loaded definition, even though one was
		// enough to match above. Older play versions keep the former choice, so that their games
		// still pick the same record.
		if (game_play_version >= VETERAN_TAGS_MUST_BE_LOADED_VERSION &&
			(subgroup_tag_to_definition_index(get_unit_definitions(), record.unit_tag) == NONE ||
				subgroup_tag_to_definition_index(get_monster_definitions(), record.monster_tag) == NONE))
			continue;
		if (!veteran_belongs_to_team_of(record.owner_player_identifier, player)) continue;
		// The comparison is strict, so among equals the earliest record wins. With experience 3, 7
		// and 7, the second is taken.
		if (!best || record.experience > best->experience) best = &record;
	}
	if (best) best->flags |= _monster_initializer_used_flag;
	return best;
}

// Gives back a record taken through get_monster_initializer. A pointer outside the live part of
// the list, null included, changes nothing.
void mark_monster_initializer_unused(const monster_initializer *record)
{
	monster_initializer_globals_data &g = monster_initializer_globals;
	if (record >= g.data && record < g.data + g.count) g.data[record - g.data].flags &= ~_monster_initializer_used_flag;
}

// The pointer is to the live array, not a copy, and is returned even when the list is empty, so
// callers must go by the count. A null count is allowed.
const monster_initializer *get_monster_initializers(int16_t *count)
{
	if (count) *count = monster_initializer_globals.count;
	return monster_initializer_globals.data;
}

// Works in two passes: a call with a null buffer reports the size needed, and a second call fills
// the buffer. The incoming value of size is not read, so the caller must supply room for the
// current count of records.
void export_monster_initializers(void *buffer, int32_t *size)
{
	const monster_initializer_globals_data &g = monster_initializer_globals;
	*size = int32_t(g.count) * MONSTER_INITIALIZER_SIZE;
	if (!buffer) return;
	uint8_t *bytes = static_cast<uint8_t *>(buffer);
	for (int16_t index = 0; index < g.count; ++index) encode_monster_initializer(&g.data[index], bytes + index * MONSTER_INITIALIZER_SIZE);
}

// Replaces the live list with the decoded records. A refused size is caught before anything is
// written, so the old list survives a false return. Size zero is valid, even with a null buffer,
// and empties the list.
bool import_monster_initializers(const void *buffer, int32_t size)
{
	monster_initializer_globals_data &g = monster_initializer_globals;
	if (size < 0 || size % MONSTER_INITIALIZER_SIZE != 0 || (size > 0 && !buffer))
	{
		log_message(VAEL_HERE, "assert: %s", "!(size%sizeof(struct monster_initializer))");
		return false;
	}
	int32_t count = size / MONSTER_INITIALIZER_SIZE;
	if (count >= MAXIMUM_MONSTER_INITIALIZERS_PER_MAP)
	{
		// Too many records are logged and cut to the maximum, and the import still succeeds. With
		// 405 records, the first 400 are read; with exactly 400, nothing is logged.
		if (count > MAXIMUM_MONSTER_INITIALIZERS_PER_MAP)
			log_message(VAEL_HERE, "assert: %s", "size>=0 && count<MAXIMUM_MONSTER_INITIALIZERS_PER_MAP");
		count = MAXIMUM_MONSTER_INITIALIZERS_PER_MAP; // a full list of exactly 400 fits
	}
	const uint8_t *bytes = static_cast<const uint8_t *>(buffer);
	for (int32_t index = 0; index < count; ++index)
	{
		decode_monster_initializer(bytes + index * MONSTER_INITIALIZER_SIZE, &g.data[index]);
		// Used flags from the sender are dropped, so each imported veteran starts out available.
		g.data[index].flags = 0;
	}
	g.count = int16_t(count);
	return true;
}

// Hands the whole list to one player, the first non-observer who is its own captain or has no
// captain set (0xffffffff), and cuts it to maximum records. Without such a player, or with a null
// players array, the list is emptied.
void adjust_monster_initializers_for_coop(int16_t player_count, const new_player_data *players, int16_t maximum)
{
	monster_initializer_globals_data &g = monster_initializer_globals;
	const new_player_data *owner = nullptr;
	for (int16_t index = 0; index < player_count && players && !owner; ++index)
	{
		const new_player_data &player = players[index];
		if (player.flags & _player_is_observer_flag) continue;
		if (player.team_captain_identifier == player.unique_identifier || player.team_captain_identifier == 0xffffffffu) owner = &player;
	}
	// The low 16 bits decide the owner, and 0xffff there doubles as the mark for no owner. An
	// identifier such as 0x0001ffff is therefore treated as missing.
	const uint16_t low_bits = owner ? uint16_t(owner->unique_identifier) : uint16_t(0xffff);
	if (!owner || low_bits == 0xffff)
	{
		g.count = 0;
		return;
	}
	if (maximum < 0) maximum = 0;
	if (g.count > maximum) g.count = maximum;
	// The low half is sign-extended to 32 bits: 0x00011234 becomes 0x00001234, while 0x00018001
	// becomes 0xffff8001. Records are matched on the full 32-bit value later, so the form matters.
	const uint32_t identifier = uint32_t(int32_t(int16_t(low_bits)));
	for (int16_t index = 0; index < g.count; ++index) g.data[index].owner_player_identifier = identifier;
}

// ---------------------------------------------------------------- unit trading

namespace {

// Entries reserved for veterans are excluded here, so they get no placement row and their units
// cannot be traded.
bool entry_is_team_unit_palette(const marker_palette_entry *entry, int16_t team_index)
{
	return entry && entry->team_index == team_index && !(entry->flags & _marker_palette_must_use_veterans_flag);
}

bool difficulty_met(const marker_data *marker)
{
	return !game || marker->minimum_difficulty_level <= game->difficulty_level;
}

// Tradeable rows first, then dearer, then more of them, then (from 1601)
// the later palette entry.
int compare_placements(const void *a, const void *b)
{
	const monster_placement *first = static_cast<const monster_placement *>(a);
	const monster_placement *second = static_cast<const monster_placement *>(b);
	const bool traded0 = first->flags & _monster_placement_may_be_traded_flag;
	const bool traded1 = second->flags & _monster_placement_may_be_traded_flag;
	if (traded0 != traded1) return traded0 ? -1 : 1;
	if (first->cost_per_unit != second->cost_per_unit) return first->cost_per_unit > second->cost_per_unit ? -1 : 1;
	if (first->maximum_count != second->maximum_count) return first->maximum_count > second->maximum_count ? -1 : 1;
	// Below this version rows that tie on everything else compare equal, and their order is left
	// to qsort_private. Row order must agree between machines because requested counts are matched
	// to rows by position.
	if (game_play_version >= PLACEMENT_PALETTE_ORDER_VERSION && first->palette_index != second->palette_index)
		return first->palette_index > second->palette_index ? -1 : 1;
	return 0;
}

monster_placement *placement_row_for(monster_placement_list *list, int16_t unit_type)
{
	for (int16_t index = 0; index < list->row_count; ++index)
	{
		if (list->rows[index].unit_type == unit_type) return &list->rows[index];
	}
	return nullptr;
}

// Builds one row per unit type for a team, merging palette entries that share the type. For each
// row maximum_count is the markers that could be fielded, count the visible ones, and
// minimum_count those that cannot be traded away.
void build_placement_rows(int16_t team_index, monster_placement_list *list)
{
	*list = {};
	const int16_t entry_count = count_marker_palette_entries(_marker_monster);
	for (int16_t palette_index = 0; palette_index < entry_count; ++palette_index)
	{
		const marker_palette_entry *entry = get_marker_palette_entry(_marker_monster, palette_index);
		if (!entry_is_team_unit_palette(entry, team_index)) continue;
		monster_placement *row = placement_row_for(list, entry->tag_index);
		if (!row)
		{
			// A full list takes no new types, but the loop goes on because later entries may still
			// add to existing rows.
			if (list->row_count >= MAXIMUM_MONSTER_PLACEMENTS) continue;
			row = &list->rows[list->row_count++];
			*row = {};
			row->unit_type = entry->tag_index;
			row->palette_index = palette_index;
			const unit_definition *unit = get_unit_definition(entry->tag_index);
			const monster_definition *definition = unit ? get_monster_definition(unit->monster_type) : nullptr;
			// Missing definitions and negative costs become 0, so the budget sums in
			// settle_placement_counts cannot be lowered by a row.
			row->cost_per_unit = definition && definition->cost > 0 ? definition->cost : int16_t(0);
		}
		const bool traded = entry->flags & _marker_palette_may_be_traded_flag;
		const bool ambient = entry->flags & _marker_palette_ambient_life_flag;
		const bool fits = palette_compatible_with_game_scoring(entry);
		scan_markers_state scan;
		new_scan_markers_state(&scan, _marker_monster, palette_index, NONE);
		while (const marker_data *marker = scan_markers(&scan))
		{
			if (traded) row->flags |= _monster_placement_may_be_traded_flag;
			if (difficulty_met(marker) && fits)
			{
				row->maximum_count = int16_t(row->maximum_count + 1);
				if (!(marker->flags & _marker_is_invisible_flag))
				{
					row->count = int16_t(row->count + 1);
					// Units that are not tradeable, or are ambient life, raise the minimum. With 3
					// visible and 2 invisible markers, a plain tradeable entry gives minimum 0,
					// count 3 and maximum 5; otherwise the minimum is 3.
					if (!(traded && !ambient)) row->minimum_count = int16_t(row->minimum_count + 1);
				}
			}
			// A row with no room between minimum and maximum offers no choice, so it loses the
			// flag. The test runs after each marker and the flag may come back: a tradeable marker
			// above the difficulty leaves 0 and 0 and clears it, then one that counts gives 0 and
			// 1 and keeps it.
			if (row->maximum_count == row->minimum_count) row->flags &= ~_monster_placement_may_be_traded_flag;
		}
	}

	// Rows nothing can be traded in leave the list (their place goes to the last row).
	for (int16_t index = list->row_count - 1; index >= 0; --index)
	{
		const monster_placement &row = list->rows[index];
		const bool empty = game_play_version >= PLACEMENT_ROWS_DROPPED_VERSION && row.maximum_count == 0;
		// This test uses a strict comparison, unlike the one above. At exactly that version empty
		// rows go while untradeable rows with units stay.
		const bool untradeable = game_play_version > PLACEMENT_ROWS_DROPPED_VERSION && !(row.flags & _monster_placement_may_be_traded_flag);
		if (empty || untradeable) list->rows[index] = list->rows[--list->row_count];
	}
	qsort_private(list->rows, size_t(list->row_count), sizeof(monster_placement), compare_placements);
	// Rows past the shown limit stay in the list, but adjust_unit_placement accepts counts for the
	// shown ones alone.
	list->shown_count = list->row_count < MAXIMUM_SHOWN_MONSTER_PLACEMENTS ? list->row_count : int16_t(MAXIMUM_SHOWN_MONSTER_PLACEMENTS);
}

// Trading is open throughout pregame, and in the countdown while the time used up is below the
// window. An original limit of 1000 with 940 remaining means 60 used.
bool trading_window_open(void)
{
	if (!game) return false;
	if (game->time_state == _game_time_pregame) return true;
	return game->time_state == _game_time_countdown &&
		wrap_sub(game->original_time_limit, game->time_remaining) < UNIT_TRADING_COUNTDOWN_WINDOW;
}

// The requested counts, checked against the rows and the budget, with the
// points left spent on the first rows that can take them; false when the
// request is refused.
bool settle_placement_counts(monster_placement_list *list, int16_t row_count, const int16_t *unit_counts)
{
	int32_t available = 0, used = 0;
	bool within_limits = true;
	for (int16_t index = 0; index < row_count; ++index)
	{
		const monster_placement &row = list->rows[index];
		// The budget is the value of what the shown rows field now, so a trade can shift points
		// between rows but not add any.
		available += int32_t(row.cost_per_unit) * row.count;
		used += int32_t(row.cost_per_unit) * unit_counts[index];
		if (unit_counts[index] < row.minimum_count || unit_counts[index] > row.maximum_count) within_limits = false;
	}
	// Refusal comes before any row is changed, so the list keeps its old counts.
	if (used > available || !within_limits) return false;
	int32_t left = available - used;
	for (int16_t index = 0; index < row_count; ++index)
	{
		monster_placement &row = list->rows[index];
		row.count = unit_counts[index];
		// A free row would otherwise rise to its maximum in the loop below, since any remainder
		// covers a cost of 0. Later versions leave it at the requested count.
		if (row.cost_per_unit == 0 && game_play_version > PLACEMENT_FREE_ROWS_RAISED_UNTIL_VERSION) continue;
		// Leftover points go to rows in sorted order. With costs 5 and 2, counts 2 and 3 and a
		// request of 1 and 4, 16 points less 13 leave 3: too few for the first row, enough for one
		// more of the second if its maximum allows.
		while (row.count < row.maximum_count && left >= row.cost_per_unit)
		{
			row.count = int16_t(row.count + 1);
			left -= row.cost_per_unit;
		}
	}
	return true;
}

// The unit definition the captain fields for a palette entry's kind (from 1601).
int16_t captain_unit_type(int16_t team_index, int16_t unit_type)
{
	const team_data *team = get_team_data(team_index);
	const unit_definition *unit = get_unit_definition(unit_type);
	// The given type is kept for older versions, for failed lookups and when it already belongs to
	// the captain. It is also the fallback when the captain has no definition with the same parent
	// tag.
	if (!team || !unit || game_play_version < PLACEMENT_CAPTAIN_DEFINITION_VERSION || unit->player_index == team->captain_player_index)
		return unit_type;
	for (int16_t index = 0; index < get_unit_definition_count(); ++index)
	{
		const unit_definition *candidate = get_unit_definition(index);
		if (candidate && candidate->player_index == team->captain_player_index && candidate->parent_unit_tag == unit->parent_unit_tag)
			return index;
	}
	return unit_type;
}

void remove_traded_unit(marker_data *marker)
{
	monster_data *monster = try_get_monster_data(marker->data_index);
	if (monster)
	{
		monster->extra_flags &= ~_monster_is_being_traded_extra_flag;
		const object_data *object = get_object_data(monster->object_index);
		// The statistics are corrected before the deletion because the amount comes from the
		// object's vitality. Both the unit count and the vitality are taken back out, so the
		// rebuilt units are not counted on top of them.
		adjust_unit_statistics(monster->unit_type, -1, object ? -int32_t(object->vitality) : 0);
		delete_monster(marker->data_index, false);
	}
	marker->data_index = NONE;
}

// Rebuilds the units of one palette entry with `remaining` of its row's units.
void rebuild_palette_entry(int16_t team_index, int16_t palette_index, marker_palette_entry *entry, int16_t *remaining)
{
	scan_markers_state scan;
	new_scan_markers_state(&scan, _marker_monster, palette_index, NONE);
	// The first pass removes each unit and keeps visible markers until remaining runs out, hiding
	// the rest. The second pass reveals hidden ones for what is left. With 5 markers, 3 visible
	// and 4 wanted, 3 stay and 1 is revealed; with 2 wanted, 1 is hidden.
	while (marker_data *marker = scan_markers(&scan))
	{
		remove_traded_unit(marker);
		if (marker->flags & _marker_is_invisible_flag) continue;
		if (*remaining > 0 && difficulty_met(marker)) *remaining -= 1;
		else marker->flags |= _marker_is_invisible_flag;
	}
	new_scan_markers_state(&scan, _marker_monster, palette_index, NONE);
	while (marker_data *marker = scan_markers(&scan))
	{
		if (*remaining <= 0) break;
		if ((marker->flags & _marker_is_invisible_flag) && difficulty_met(marker))
		{
			marker->flags &= ~_marker_is_invisible_flag;
			*remaining -= 1;
		}
	}
	mark_monster_initializers_as_unused();
	const int16_t own_unit_type = entry->tag_index;
	// The entry carries the captain's unit type just while the monsters are created. The original
	// is put back because placement rows are grouped and matched by this field.
	entry->tag_index = captain_unit_type(team_index, own_unit_type);
	new_scan_markers_state(&scan, _marker_monster, palette_index, NONE);
	while (marker_data *marker = scan_markers(&scan)) new_monster(marker);
	entry->tag_index = own_unit_type;
}

} // namespace

// Holds the tradeable teams' units still at the start of pregame and marks them as being traded.
// adjust_unit_placement later clears the mark, either by replacing a unit or by releasing it.
void initialize_monster_placements_for_new_map(void)
{
	if (game_play_version < PLACEMENT_MARKING_VERSION || !option(_game_option_allow_unit_trading_flag) || !game ||
		game->time_state != _game_time_pregame)
		return;
	const int16_t entry_count = count_marker_palette_entries(_marker_monster);
	for (int16_t palette_index = 0; palette_index < entry_count; ++palette_index)
	{
		const marker_palette_entry *entry = get_marker_palette_entry(_marker_monster, palette_index);
		if (!entry || entry->team_index == NONE || (entry->flags & _marker_palette_must_use_veterans_flag) ||
			!palette_compatible_with_game_scoring(entry))
			continue;
		scan_markers_state scan;
		new_scan_markers_state(&scan, _marker_monster, palette_index, NONE);
		while (const marker_data *marker = scan_markers(&scan))
		{
			monster_data *monster = try_get_monster_data(marker->data_index);
			if (!monster || !difficulty_met(marker)) continue;
			monster->flags |= _monster_needs_to_stop_flag | _monster_was_stopped_flag;
			monster->extra_flags |= _monster_is_being_traded_extra_flag;
		}
	}
}

bool get_monster_placement_data(int16_t team_index, monster_placement_list *list)
{
	*list = {};
	if (team_index == NONE || !get_team_data(team_index)) return false;
	build_placement_rows(team_index, list);
	return true;
}

// Carries out a trade request. The rows are rebuilt here instead of being passed in, so
// unit_counts must follow the order get_monster_placement_data gives for the same state. A request
// that fails a check leaves the map untouched.
void adjust_unit_placement(int16_t team_index, int16_t row_count, const int16_t *unit_counts)
{
	monster_placement_list list;
	if (!get_monster_placement_data(team_index, &list)) return;
	if (!option(_game_option_allow_unit_trading_flag) || row_count < 0 || row_count > MAXIMUM_UNIT_ADJUSTMENT_ROWS ||
		row_count != list.shown_count || (row_count > 0 && !unit_counts) || !trading_window_open())
		return;
	if (!settle_placement_counts(&list, row_count, unit_counts)) return;

	int16_t remaining[MAXIMUM_MONSTER_PLACEMENTS] = {};
	// Indexed by row, not palette entry. Several entries of one type draw on the same number, so
	// the earlier entry takes its share first.
	for (int16_t index = 0; index < row_count; ++index) remaining[index] = list.rows[index].count;
	const int16_t entry_count = count_marker_palette_entries(_marker_monster);
	for (int16_t palette_index = 0; palette_index < entry_count; ++palette_index)
	{
		marker_palette_entry *entry = get_marker_palette_entry(_marker_monster, palette_index);
		if (!entry || entry->team_index != team_index) continue;
		int16_t row = NONE;
		if (entry_is_team_unit_palette(entry, team_index) && palette_compatible_with_game_scoring(entry))
		{
			for (int16_t index = 0; index < row_count && row == NONE; ++index)
			{
				if (list.rows[index].unit_type == entry->tag_index) row = index;
			}
		}
		// Entries without a shown row, such as those for veterans, keep their units; from the
		// marking version they are just released from the trade.
		if (row != NONE)
		{
			rebuild_palette_entry(team_index, palette_index, entry, &remaining[row]);
		}
		else if (game_play_version >= PLACEMENT_MARKING_VERSION)
		{
			// The team's other units are no longer waiting on the trade.
			scan_markers_state scan;
			new_scan_markers_state(&scan, _marker_monster, palette_index, NONE);
			while (const marker_data *marker = scan_markers(&scan))
			{
				if (monster_data *monster = try_get_monster_data(marker->data_index)) monster->extra_flags &= ~_monster_is_being_traded_extra_flag;
			}
		}
	}
}

// ---------------------------------------------------------------- digest


inline constexpr digest_member monster_initializer_digest_members[] = {VAEL_DIGEST_VALUE(monster_initializer, flags),
	VAEL_DIGEST_VALUE(monster_initializer, owner_player_identifier), VAEL_DIGEST_VALUE(monster_initializer, unit_tag),
	VAEL_DIGEST_VALUE(monster_initializer, monster_tag), VAEL_DIGEST_VALUE(monster_initializer, experience),
	VAEL_DIGEST_VALUE(monster_initializer, battles_survived), VAEL_DIGEST_VALUE(monster_initializer, color_table_permutation),
	VAEL_DIGEST_VALUE(monster_initializer, original_name_string_index), VAEL_DIGEST_UNUSED(monster_initializer, pad),
	VAEL_DIGEST_VALUE(monster_initializer, name)};
VAEL_DIGEST_DESCRIPTION(monster_initializer, monster_initializer);
inline constexpr digest_member monster_initializer_globals_digest_members[] = {
	VAEL_DIGEST_VALUE(monster_initializer_globals_data, initialized),
	VAEL_DIGEST_UNUSED(monster_initializer_globals_data, unused0), VAEL_DIGEST_VALUE(monster_initializer_globals_data, count),
	VAEL_DIGEST_VALUE(monster_initializer_globals_data, backup_count),
	VAEL_DIGEST_UNUSED(monster_initializer_globals_data, unused1),
	VAEL_DIGEST_COUNTED_RECORD(monster_initializer_globals_data, data, monster_initializer_digest_description, count),
	VAEL_DIGEST_COUNTED_RECORD(monster_initializer_globals_data, backup_data, monster_initializer_digest_description,
		backup_count)};
VAEL_DIGEST_DESCRIPTION(monster_initializer_globals, monster_initializer_globals_data);

// Adds the live list, the backup and both counts as one record, so a difference in the saved copy
// also shows in the digest.
void veterans_add_to_digest(world_digest *digest)
{
	world_digest_add_record(digest, &monster_initializer_globals_digest_description, &monster_initializer_globals);
}
