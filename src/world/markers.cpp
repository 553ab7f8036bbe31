// markers: the marker type table, the stored form of markers and palettes,
// numbering at map start and the creation of the world from them.
#include "markers.h"

#include "errors.h"
#include "game.h"
#include "game_version_access.h"
#include "mesh.h"
#include "objects.h"
#include "services_network.h"
#include "services_shell.h"
#include "world_digest.h"

#include "lockstep.h"

// ---------------------------------------------------------------- the marker type table

namespace {

// A type's user data: how many leading 16-bit words are numbers (converted
// between stored and host order); the rest are bytes.
struct marker_type_definition
{
	tag group; // NONE_TAG: the type has no definitions
	const char *name;
	// The loops in decode_marker_list and encode_marker_list convert this many words from the
	// start of user_data. In the stored record user data runs from byte 36 to byte 52, so a row
	// can name 8 words at most. A type that starts keeping numbers there must raise its count, or
	// they are read in the wrong byte order on little-endian hosts.
	int16_t user_data_words;
};

// Indexed directly by a marker's type, so the rows must stay in the order of the type enumeration.
constexpr marker_type_definition marker_table[NUMBER_OF_MARKER_TYPES] = {
	/* _marker_team */ {NONE_TAG, "Observer", 0},
	/* _marker_scenery */ {make_tag("scen"), "Scenery", 0},
	/* _marker_unused1 */ {NONE_TAG, "Unused", 0},
	/* _marker_monster */ {make_tag("unit"), "Unit", 0},
	/* _marker_unused2 */ {NONE_TAG, "Unused", 0},
	/* _marker_sound_source */ {make_tag("amso"), "Sound Source", 1},
	/* _marker_model */ {make_tag("mode"), "Model", 1},
	/* _marker_unused3 */ {NONE_TAG, "Unused", 0},
	/* _marker_unused4 */ {NONE_TAG, "Unused", 0},
	/* _marker_projectile */ {make_tag("proj"), "projectile", 0},
	/* _marker_local_projectile_group */ {make_tag("lpgr"), "local projectile group", 0},
	/* _marker_model_animation */ {make_tag("anim"), "model animation", 0},
};
static_assert(sizeof(marker_table) / sizeof(marker_table[0]) == NUMBER_OF_MARKER_TYPES);

// Types arrive in map data and as arguments, so each must pass this test before it indexes
// marker_table, the statistics or the procedures.
bool marker_type_valid(int16_t type)
{
	return type >= 0 && type < NUMBER_OF_MARKER_TYPES;
}

} // namespace

struct marker_statistics
{
	int16_t first_index; // the first marker of the type in stored order, -1 none
	int16_t count;
};

// One block, allocated by initialize_markers and kept from map to map. A null procedure means the
// type has no such step, and callers test for that.
struct marker_global_data
{
	// For the run.
	marker_statistics statistics[NUMBER_OF_MARKER_TYPES]; // refreshed for every map
	marker_type_procedures procedures[NUMBER_OF_MARKER_TYPES]; // registered by the types' modules
	// Sixteen bits are enough for the 12 types of the table; a type numbered 16 or above would
	// need a wider field here and in the shift that sets it.
	uint16_t incomplete_palette_reported; // one bit per type, never cleared
};

// Null until initialize_markers has allocated it, and still null when that allocation fails.
static marker_global_data *marker_globals;
// Takes the rows registered before marker_globals exists; initialize_markers merges them. Being
// static it starts zeroed, so a row nobody registered holds only null procedures.
static marker_type_procedures pending_marker_procedures[NUMBER_OF_MARKER_TYPES];

// Replaces the type's whole row, and a null argument empties it. Once marker_globals exists this
// also replaces the built-in remove procedures of scenery and projectiles, so a later registration
// must bring its own.
void register_marker_type_procedures(int16_t type, const marker_type_procedures *procedures)
{
	if (!marker_type_valid(type)) return;
	// Choosing the table here lets a module register either before or after initialize_markers.
	marker_type_procedures &slot = marker_globals ? marker_globals->procedures[type] : pending_marker_procedures[type];
	slot = procedures ? *procedures : marker_type_procedures{};
}

// NONE_TAG has two meanings here: the type is out of range, or it is a valid type without
// definitions, such as the observer.
tag marker_type_to_tag_group(int16_t type)
{
	return marker_type_valid(type) ? marker_table[type].group : NONE_TAG;
}

const char *marker_type_to_group_name(int16_t type)
{
	return marker_type_valid(type) ? marker_table[type].name : "";
}

// ---------------------------------------------------------------- stored form

void decode_marker_list(const uint8_t *stored, marker_data *markers, int32_t count)
{
	// Records are read field by field at fixed big-endian offsets, so neither the host's byte
	// order nor its struct layout matters. The offsets must stay the same as those in
	// encode_marker_list.
	for (int32_t i = 0; i < count; ++i, stored += MARKER_DATA_SIZE)
	{
		marker_data &marker = markers[i];
		marker.flags = load_be32(stored + 0);
		marker.type = int16_t(load_be16(stored + 4));
		marker.palette_index = int16_t(load_be16(stored + 6));
		marker.identifier = int16_t(load_be16(stored + 8));
		marker.minimum_difficulty_level = int16_t(load_be16(stored + 10));
		world_location3d &location = marker.location;
		location.position.x = int32_t(load_be32(stored + 12));
		location.position.y = int32_t(load_be32(stored + 16));
		location.position.z = int32_t(load_be32(stored + 20));
		location.velocity.i = int16_t(load_be16(stored + 24));
		location.velocity.j = int16_t(load_be16(stored + 26));
		location.velocity.k = int16_t(load_be16(stored + 28));
		location.height = int16_t(load_be16(stored + 30));
		location.yaw = load_be16(stored + 32);
		location.pitch = load_be16(stored + 34);
		// Taken as raw bytes first; the loop at the end rewrites the leading number words once the
		// type is known to be valid.
		memcpy(marker.user_data, stored + 36, MARKER_USER_DATA_SIZE);
		memcpy(marker.unused, stored + 52, sizeof(marker.unused));
		marker.data_index = int16_t(load_be16(stored + 60));
		marker.data_identifier = int16_t(load_be16(stored + 62));
		// A marker of unknown type is logged but kept, with its user data unconverted. The loop
		// header advances `stored`, so the next record is still read from the right place.
		if (!marker_type_valid(marker.type))
		{
			log_message(VAEL_HERE, "assert: %s", "marker->type>=0 && marker->type<NUMBER_OF_MARKER_TYPES");
			continue;
		}
		// A sound source has one number word: stored bytes 01 02 become the host value 258, and
		// the remaining user bytes stay as copied. memcpy is used because a byte array promises no
		// int16_t alignment.
		for (int16_t word = 0; word < marker_table[marker.type].user_data_words; ++word)
		{
			const int16_t value = int16_t(load_be16(stored + 36 + 2 * word));
			memcpy(marker.user_data + 2 * word, &value, 2);
		}
	}
}

// The inverse of decode_marker_list. A field moved or added in one must change in the other, or
// saved maps no longer read back.
void encode_marker_list(const marker_data *markers, uint8_t *stored, int32_t count)
{
	for (int32_t i = 0; i < count; ++i, stored += MARKER_DATA_SIZE)
	{
		const marker_data &marker = markers[i];
		// The raw copy comes first because the number words are then written over it. For an
		// unknown type it stands alone, which mirrors decoding, so the user data of such a marker
		// survives loading and saving unchanged.
		memcpy(stored + 36, marker.user_data, MARKER_USER_DATA_SIZE);
		if (!marker_type_valid(marker.type))
		{
			log_message(VAEL_HERE, "assert: %s", "marker->type>=0 && marker->type<NUMBER_OF_MARKER_TYPES");
		}
		else
		{
			for (int16_t word = 0; word < marker_table[marker.type].user_data_words; ++word)
			{
				int16_t value;
				memcpy(&value, marker.user_data + 2 * word, 2);
				store_be16(stored + 36 + 2 * word, uint16_t(value));
			}
		}
		store_be32(stored + 0, marker.flags);
		store_be16(stored + 4, uint16_t(marker.type));
		store_be16(stored + 6, uint16_t(marker.palette_index));
		store_be16(stored + 8, uint16_t(marker.identifier));
		store_be16(stored + 10, uint16_t(marker.minimum_difficulty_level));
		const world_location3d &location = marker.location;
		store_be32(stored + 12, uint32_t(location.position.x));
		store_be32(stored + 16, uint32_t(location.position.y));
		store_be32(stored + 20, uint32_t(location.position.z));
		store_be16(stored + 24, uint16_t(location.velocity.i));
		store_be16(stored + 26, uint16_t(location.velocity.j));
		store_be16(stored + 28, uint16_t(location.velocity.k));
		store_be16(stored + 30, uint16_t(location.height));
		store_be16(stored + 32, location.yaw);
		store_be16(stored + 34, location.pitch);
		memcpy(stored + 52, marker.unused, sizeof(marker.unused));
		store_be16(stored + 60, uint16_t(marker.data_index));
		store_be16(stored + 62, uint16_t(marker.data_identifier));
	}
}

void decode_marker_palette(const uint8_t *stored, marker_palette_entry *entries, int32_t count)
{
	for (int32_t i = 0; i < count; ++i, stored += MARKER_PALETTE_ENTRY_SIZE)
	{
		marker_palette_entry &entry = entries[i];
		entry.type = int16_t(load_be16(stored + 0));
		entry.flags = load_be16(stored + 2);
		entry.tag = load_be32(stored + 4);
		entry.team_index = int16_t(load_be16(stored + 8));
		// Copied without byte conversion, and written back the same way by encode_marker_palette.
		memcpy(&entry.pad, stored + 10, 2);
		entry.extra_flags = load_be32(stored + 12);
		memcpy(entry.unused, stored + 16, sizeof(entry.unused));
		// count and tag_index are also copied unconverted, so they mean nothing as numbers on a
		// little-endian host until initialize_markers_for_new_map sets them to 0 and NONE.
		memcpy(&entry.count, stored + 28, 2);
		memcpy(&entry.tag_index, stored + 30, 2);
	}
}

void encode_marker_palette(const marker_palette_entry *entries, uint8_t *stored, int32_t count)
{
	for (int32_t i = 0; i < count; ++i, stored += MARKER_PALETTE_ENTRY_SIZE)
	{
		const marker_palette_entry &entry = entries[i];
		store_be16(stored + 0, uint16_t(entry.type));
		store_be16(stored + 2, entry.flags);
		store_be32(stored + 4, entry.tag);
		store_be16(stored + 8, uint16_t(entry.team_index));
		memcpy(stored + 10, &entry.pad, 2);
		store_be32(stored + 12, entry.extra_flags);
		memcpy(stored + 16, entry.unused, sizeof(entry.unused));
		memcpy(stored + 28, &entry.count, 2);
		memcpy(stored + 30, &entry.tag_index, 2);
	}
}

// Gives a usable number only for types whose table row counts at least one user data word. For
// other types the two bytes are still in stored order, and the value would depend on the host.
int16_t get_marker_user_data_word(const marker_data *marker)
{
	int16_t value;
	memcpy(&value, marker->user_data, 2);
	return value;
}

void set_marker_user_data_word(marker_data *marker, int16_t value)
{
	memcpy(marker->user_data, &value, 2);
}

// ---------------------------------------------------------------- life cycle

namespace {

// The array belongs to the mesh. The functions here ask for it anew on every call, so they hold no
// pointer that could outlast a map.
marker_data *markers_of_map(int32_t *count)
{
	marker_data *markers = get_mesh_markers(count);
	return markers;
}

marker_palette_entry *palette_of_map(int32_t *count)
{
	return get_mesh_marker_palette(count);
}

void delete_marker_object(int16_t object_index)
{
	delete_object(object_index);
}

// Counts afresh from the marker array. Scenery, unit, scenery at indexes 0 to 2 gives scenery
// first index 0 and count 2, and unit first index 1 and count 1. The figures are not kept up to
// date between calls, so code that retypes or reorders markers must call this again.
void refresh_marker_statistics(void)
{
	if (!marker_globals) return;
	int32_t count = 0;
	const marker_data *markers = markers_of_map(&count);
	for (marker_statistics &statistics : marker_globals->statistics) statistics = marker_statistics{NONE, 0};
	for (int32_t i = 0; i < count; ++i)
	{
		if (!marker_type_valid(markers[i].type)) continue;
		marker_statistics &statistics = marker_globals->statistics[markers[i].type];
		if (statistics.first_index == NONE) statistics.first_index = int16_t(i);
		++statistics.count;
	}
}

// The return value still matters after the assertion: callers leave on false should execution go
// on without the globals.
bool markers_ready(void)
{
	vael_assert(marker_globals);
	return marker_globals != nullptr;
}

} // namespace

// A second call returns at once and keeps the registered procedures.
void initialize_markers(void)
{
	if (marker_globals) return;
	// Procedures that are not set below must read as null, so the block has to come back zeroed.
	marker_globals = static_cast<marker_global_data *>(new_pointer_z(sizeof(marker_global_data)));
	if (!marker_globals)
	{
		error_message(_error_out_of_memory, VAEL_HERE, "couldn't allocate #%d bytes for marker globals", int(sizeof(marker_global_data)));
		return;
	}
	// The types whose objects this subsystem deletes; their creators register
	// the rest of their rows.
	marker_globals->procedures[_marker_scenery].remove = delete_marker_object;
	marker_globals->procedures[_marker_projectile].remove = delete_marker_object;
	// Merged procedure by procedure, not row by row: an early registration for scenery that brings
	// only `create` keeps delete_marker_object as its `remove`, while one with its own `remove`
	// overrides it.
	for (int16_t type = 0; type < NUMBER_OF_MARKER_TYPES; ++type)
	{
		const marker_type_procedures &pending = pending_marker_procedures[type];
		marker_type_procedures &slot = marker_globals->procedures[type];
		if (pending.palette_entry) slot.palette_entry = pending.palette_entry;
		if (pending.create) slot.create = pending.create;
		if (pending.remove) slot.remove = pending.remove;
	}
	// Zeroed memory would not do for first_index, since 0 names the first marker of the map.
	for (marker_statistics &statistics : marker_globals->statistics) statistics = marker_statistics{NONE, 0};
}

// Must run before add_markers_to_new_map: it clears the tag_index that palette procedures fill,
// and it hands out the identifiers that creation may copy from the marker.
void initialize_markers_for_new_map(void)
{
	if (!markers_ready()) return;
	int32_t palette_count = 0, marker_count = 0;
	marker_palette_entry *palette = palette_of_map(&palette_count);
	for (int32_t i = 0; i < palette_count; ++i)
	{
		palette[i].count = 0;
		palette[i].tag_index = NONE;
	}
	marker_data *markers = markers_of_map(&marker_count);
	for (int16_t type = 0; type < NUMBER_OF_MARKER_TYPES; ++type)
	{
		// Numbering restarts for each type, so an identifier is unique at best within its type;
		// lookups therefore take the type as well.
		int16_t identifier = FIRST_MARKER_IDENTIFIER;
		for (int32_t i = 0; i < marker_count; ++i)
		{
			// Only markers with identifier 0 are numbered, in stored order. With a first
			// identifier of F, the identifiers 0, 7, 0 of one type become F, 7, F + 1.
			if (markers[i].type == type && markers[i].identifier == 0) markers[i].identifier = identifier++;
		}
	}
	refresh_marker_statistics();
}

// The order is fixed, by type number and then by stored position, so machines that load the same
// map create its contents in the same sequence, as the lock step needs.
void add_markers_to_new_map(void)
{
	if (!markers_ready()) return;
	int32_t palette_count = 0, marker_count = 0;
	marker_palette_entry *palette = palette_of_map(&palette_count);
	marker_data *markers = markers_of_map(&marker_count);
	for (int16_t type = 0; type < NUMBER_OF_MARKER_TYPES; ++type)
	{
		update_map_loading_progress_dialog();
		const marker_type_procedures &procedures = marker_globals->procedures[type];
		// All palette entries of a type come before its markers, because creation may need what
		// the entry loaded: a local projectile group is not made from an entry without a loaded
		// tag.
		if (procedures.palette_entry)
		{
			for (int32_t i = 0; i < palette_count; ++i)
			{
				if (palette[i].type == type) procedures.palette_entry(&palette[i]);
			}
		}
		for (int32_t i = 0; i < marker_count; ++i)
		{
			if (markers[i].type != type) continue;
			// An index saved with the map refers to nothing in this run. Clearing it first also
			// leaves NONE on types without a create procedure, which
			// delete_data_associated_with_marker then skips.
			markers[i].data_index = NONE;
			if (procedures.create) procedures.create(&markers[i]);
		}
	}
	// With one step for each of the 12 types above, a full run makes 32 progress calls, whatever
	// the map holds.
	for (int i = 0; i < 20; ++i) update_map_loading_progress_dialog();
}

// ---------------------------------------------------------------- scans and lookups

void new_scan_markers_state(scan_markers_state *state, int16_t type, int16_t palette_index, int16_t data_index)
{
	*state = scan_markers_state{type, palette_index, data_index, NONE, 0};
}

// Returns the next match on each call until null; the state must first be set by
// new_scan_markers_state. It keeps an index, not a pointer, and reordering the markers during a
// scan can skip or repeat some.
marker_data *scan_markers(scan_markers_state *state)
{
	int32_t count = 0;
	marker_data *markers = markers_of_map(&count);
	while (state->internal_index < count)
	{
		// Advanced before the test, so the next call resumes behind the marker returned now. At
		// the end it stays at the count, and further calls keep returning null.
		const int32_t index = state->internal_index++;
		marker_data &marker = markers[index];
		// NONE in a filter matches everything, so a scan cannot ask for just the markers whose
		// data_index is NONE.
		if ((state->type == NONE || marker.type == state->type) && (state->palette_index == NONE || marker.palette_index == state->palette_index) &&
			(state->data_index == NONE || marker.data_index == state->data_index))
		{
			state->result_marker_index = int16_t(index);
			return &marker;
		}
	}
	state->result_marker_index = NONE;
	return nullptr;
}

void new_scan_marker_palette_state(scan_marker_palette_state *state, int16_t type, tag subgroup)
{
	*state = scan_marker_palette_state{subgroup, type, NONE, 0, 0};
}

marker_palette_entry *scan_marker_palette(scan_marker_palette_state *state)
{
	int32_t count = 0;
	marker_palette_entry *palette = palette_of_map(&count);
	while (state->internal_index < count)
	{
		const int32_t index = state->internal_index++;
		marker_palette_entry &entry = palette[index];
		if (state->type != NONE && entry.type != state->type) continue;
		// Counted before the tag test, so entries of the type with another tag count too. After a
		// hit the entry's position within its type is typed_index - 1: in unit A, scenery, unit B,
		// a scan for unit B ends with typed_index 2 and result_palette_index 2, and B is entry 1
		// of the units.
		++state->typed_index;
		if (state->tag != NONE_TAG && entry.tag != state->tag) continue;
		state->result_palette_index = int16_t(index);
		return &entry;
	}
	state->result_palette_index = NONE;
	return nullptr;
}

// The index counts only entries of the given type, as marker palette references do not use the raw
// array position here. In a palette of unit, scenery, unit, asking for unit 1 returns the third
// entry.
marker_palette_entry *get_marker_palette_entry(int16_t type, int16_t index)
{
	if (!markers_ready()) return nullptr;
	int32_t count = 0;
	marker_palette_entry *palette = palette_of_map(&count);
	int16_t typed = 0;
	for (int32_t i = 0; i < count; ++i)
	{
		if (palette[i].type != type) continue;
		// The count goes on past entries that do not match, so after a failed search `typed` is
		// the number of entries of the type, the upper limit printed in the warning.
		if (typed++ == index && index >= 0) return &palette[i];
	}
	// Each type is reported once per run, so a bad map does not flood the log. The type is
	// validated before the shift; type 3, for example, uses bit 0x0008.
	if (marker_type_valid(type) && !(marker_globals->incomplete_palette_reported & (1u << type)))
	{
		marker_globals->incomplete_palette_reported = uint16_t(marker_globals->incomplete_palette_reported | (1u << type));
		log_message(VAEL_HERE, "***Warning****");
		log_message(VAEL_HERE, "Mesh has incomplete marker palette for type '%s'...", marker_type_to_group_name(type));
		log_message(VAEL_HERE, " -> Marker palette index #%d for not in range [0,#%d)!", int(index), int(typed));
	}
	return nullptr;
}

marker_data *get_marker_by_index(int16_t index)
{
	int32_t count = 0;
	marker_data *markers = markers_of_map(&count);
	return index >= 0 && index < count ? &markers[index] : nullptr;
}

// Works by address, so the marker must be an element of the map's own array; a copy gives NONE.
int16_t get_marker_index(const marker_data *marker)
{
	int32_t count = 0;
	const marker_data *markers = markers_of_map(&count);
	if (!markers || marker < markers || marker >= markers + count) return NONE;
	return int16_t(marker - markers);
}

namespace {

// Scans in stored order, so when several markers match, the one with the lowest index wins.
template <typename matches_proc>
marker_data *first_marker_of_type(int16_t type, matches_proc matches)
{
	int32_t count = 0;
	marker_data *markers = markers_of_map(&count);
	for (int32_t i = 0; i < count; ++i)
	{
		if (markers[i].type == type && matches(markers[i])) return &markers[i];
	}
	return nullptr;
}

} // namespace

marker_data *get_marker_by_identifier(int16_t type, int16_t identifier)
{
	return first_marker_of_type(type, [identifier](const marker_data &m) { return m.identifier == identifier; });
}

marker_data *get_marker_by_data_index(int16_t type, int16_t data_index)
{
	return first_marker_of_type(type, [data_index](const marker_data &m) { return m.data_index == data_index; });
}

// Comparing data_identifier as well keeps out a marker that refers to an earlier datum in the same
// slot.
marker_data *get_marker_by_data_index_and_identifier(int16_t type, int16_t data_index, int16_t identifier)
{
	return first_marker_of_type(type, [=](const marker_data &m) { return m.data_index == data_index && m.data_identifier == identifier; });
}

// Without a game every entry is accepted. Otherwise extra_flags holds one bit per scoring type,
// and the play version decides which games must have their bit set.
bool palette_compatible_with_game_scoring(const marker_palette_entry *entry)
{
	if (!game) return true;
	int16_t scoring = game->scoring;
	// This variant has no bit of its own here; it uses the one of plain king of the hill.
	if (scoring == _game_scoring_king_of_the_hill_qdx) scoring = _game_scoring_king_of_the_hill;
	// The range test comes before the shift because shifting a 32-bit value by 32 or more is
	// undefined. Scoring 3 tests bit 0x8.
	const bool scoring_bit = scoring >= 0 && scoring < 32 && (entry->extra_flags & (1u << scoring));
	if (current_game_play_version() >= 1701)
	{
		switch (game->type)
		{
		case _game_type_local:
		case _game_type_demo: return true;
		// Under the newer rules a cooperative network game takes every entry; the older rules
		// below make no such exception.
		case _game_type_networked: return (game->option_flags & _game_option_cooperative_flag) || scoring_bit;
		case _game_type_replay: return game_is_solo_replay() || scoring_bit;
		default: return scoring_bit;
		}
	}
	// The older rules check the bit only for network games and replays of them; any other game
	// type passes. Under the newer rules a type not listed in the switch needs the bit.
	const bool networked = game->type == _game_type_networked || (game->type == _game_type_replay && get_replay_game_type() == _game_type_networked);
	return !networked || scoring_bit;
}

// ---------------------------------------------------------------- no caller in the game

int16_t get_marker_array_of_type(int16_t, marker_data **array)
{
	// The array comes back whole with all types mixed, so a caller must test each marker's type
	// itself.
	int32_t count = 0;
	*array = markers_of_map(&count);
	return int16_t(count);
}

// Counts the array directly instead of reading the statistics, so changes since the last refresh
// are included.
int16_t count_markers(int16_t type)
{
	int32_t count = 0;
	const marker_data *markers = markers_of_map(&count);
	int16_t total = 0;
	for (int32_t i = 0; i < count; ++i) total = int16_t(total + (markers[i].type == type));
	return total;
}

int16_t count_marker_palette_entries(int16_t type)
{
	int32_t count = 0;
	const marker_palette_entry *palette = palette_of_map(&count);
	int16_t total = 0;
	for (int32_t i = 0; i < count; ++i) total = int16_t(total + (palette[i].type == type));
	return total;
}

int16_t add_marker_palette_entry_for_type(int16_t type, const marker_palette_entry *entry)
{
	if (!marker_type_valid(type)) return NONE;
	marker_palette_entry added = *entry;
	added.type = type;
	// Taken before the entry is added: with two unit entries present, a third placed behind them
	// has typed index 2, the number get_marker_palette_entry expects.
	const int16_t typed_index = count_marker_palette_entries(type);
	return add_mesh_marker_palette_entry(&added) == NONE ? int16_t(NONE) : typed_index;
}

// The argument picks the procedure, not marker->type. NONE is returned when the type is invalid or
// has no create procedure.
int16_t create_data_from_marker(int16_t type, marker_data *marker)
{
	if (!markers_ready() || !marker_type_valid(type) || !marker_globals->procedures[type].create) return NONE;
	return marker_globals->procedures[type].create(marker);
}

// The marker's data_index is not reset here, so a caller that keeps the marker must see that it
// becomes NONE before calling again.
void delete_data_associated_with_marker(marker_data *marker)
{
	if (!markers_ready() || !marker_type_valid(marker->type) || marker->data_index == NONE) return;
	if (marker_globals->procedures[marker->type].remove) marker_globals->procedures[marker->type].remove(marker->data_index);
}

static int compare_marker_data(const void *a, const void *b)
{
	const int16_t first = static_cast<const marker_data *>(a)->type, second = static_cast<const marker_data *>(b)->type;
	// Both values are promoted to int, so the difference cannot overflow. Types 3 and 1 give -2,
	// which puts type 3 first; equal types give 0, leaving their order to the sort.
	return second - first; // highest type first
}

void sort_markers_before_saving(void)
{
	int32_t count = 0;
	marker_data *markers = markers_of_map(&count);
	// Records move within the array, so marker pointers and indexes obtained earlier may now name
	// other markers. The statistics hold such indexes and are rebuilt right after.
	if (markers && count > 1) qsort_private(markers, size_t(count), sizeof(marker_data), compare_marker_data);
	refresh_marker_statistics();
}

// ---------------------------------------------------------------- the world digest

inline constexpr digest_member marker_palette_entry_digest_members[] = {VAEL_DIGEST_VALUE(marker_palette_entry, type),
	VAEL_DIGEST_VALUE(marker_palette_entry, flags), VAEL_DIGEST_VALUE(marker_palette_entry, tag),
	VAEL_DIGEST_VALUE(marker_palette_entry, team_index), VAEL_DIGEST_UNUSED(marker_palette_entry, pad),
	VAEL_DIGEST_VALUE(marker_palette_entry, extra_flags), VAEL_DIGEST_UNUSED(marker_palette_entry, unused),
	VAEL_DIGEST_VALUE(marker_palette_entry, count), VAEL_DIGEST_VALUE(marker_palette_entry, tag_index)};
VAEL_DIGEST_DESCRIPTION(marker_palette_entry, marker_palette_entry);
inline constexpr digest_member marker_digest_members[] = {VAEL_DIGEST_VALUE(marker_data, flags),
	VAEL_DIGEST_VALUE(marker_data, type), VAEL_DIGEST_VALUE(marker_data, palette_index),
	VAEL_DIGEST_VALUE(marker_data, identifier), VAEL_DIGEST_VALUE(marker_data, minimum_difficulty_level),
	VAEL_DIGEST_RECORD(marker_data, location, world_location3d_digest_description), VAEL_DIGEST_VALUE(marker_data, user_data),
	VAEL_DIGEST_UNUSED(marker_data, unused), VAEL_DIGEST_VALUE(marker_data, data_index),
	VAEL_DIGEST_VALUE(marker_data, data_identifier)};
VAEL_DIGEST_DESCRIPTION(marker, marker_data);

// Each count goes in ahead of its records, so a differing number of entries shows as well as
// differing contents. Run-time fields such as tag_index and data_index are included, so machines
// must agree on them too.
void add_markers_to_world_digest(world_digest *digest)
{
	int32_t palette_count = 0, marker_count = 0;
	const marker_palette_entry *palette = palette_of_map(&palette_count);
	const marker_data *markers = markers_of_map(&marker_count);
	world_digest_add32(digest, uint32_t(palette_count));
	if (palette_count > 0) world_digest_add_record(digest, &marker_palette_entry_digest_description, palette, palette_count);
	world_digest_add32(digest, uint32_t(marker_count));
	for (int32_t i = 0; i < marker_count; ++i)
	{
		// What a local projectile group's marker made is local: made, ended
		// and forgotten by each machine's own frames.
		marker_data marker = markers[i];
		// Only the copy is changed; the marker in the map keeps its link to the group. Without
		// this, machines whose frames differ would get different digests for the same world, which
		// is also why markers are added one by one while the palette goes in as a block.
		if (marker.type == _marker_local_projectile_group) marker.data_index = marker.data_identifier = NONE;
		world_digest_add_record(digest, &marker_digest_description, &marker);
	}
}
