// markers: the marker type table, the stored form of markers and palettes,
// numbering at map start and the creation of the world from them.
#include "markers.h"

#include "errors.h"

#include "lockstep.h"

// ---------------------------------------------------------------- the marker type table

namespace {

// A type's user data: how many leading 16-bit words are numbers (converted
// between stored and host order); the rest are bytes.
struct marker_type_definition
{
	tag group; // NONE_TAG: the type has no definitions
	const char *name;
	int16_t user_data_words;
};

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

struct marker_global_data
{
	// For the run.
	marker_statistics statistics[NUMBER_OF_MARKER_TYPES]; // refreshed for every map
	marker_type_procedures procedures[NUMBER_OF_MARKER_TYPES]; // registered by the types' modules
	uint16_t incomplete_palette_reported; // one bit per type, never cleared
};

static marker_global_data *marker_globals;
static marker_type_procedures pending_marker_procedures[NUMBER_OF_MARKER_TYPES];

void register_marker_type_procedures(int16_t type, const marker_type_procedures *procedures)
{
	if (!marker_type_valid(type)) return;
	marker_type_procedures &slot = marker_globals ? marker_globals->procedures[type] : pending_marker_procedures[type];
	slot = procedures ? *procedures : marker_type_procedures{};
}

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
		memcpy(marker.user_data, stored + 36, MARKER_USER_DATA_SIZE);
		memcpy(marker.unused, stored + 52, sizeof(marker.unused));
		marker.data_index = int16_t(load_be16(stored + 60));
		marker.data_identifier = int16_t(load_be16(stored + 62));
		if (!marker_type_valid(marker.type))
		{
			log_message(VAEL_HERE, "assert: %s", "marker->type>=0 && marker->type<NUMBER_OF_MARKER_TYPES");
			continue;
		}
		for (int16_t word = 0; word < marker_table[marker.type].user_data_words; ++word)
		{
			const int16_t value = int16_t(load_be16(stored + 36 + 2 * word));
			memcpy(marker.user_data + 2 * word, &value, 2);
		}
	}
}

void encode_marker_list(const marker_data *markers, uint8_t *stored, int32_t count)
{
	for (int32_t i = 0; i < count; ++i, stored += MARKER_DATA_SIZE)
	{
		const marker_data &marker = markers[i];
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
		memcpy(&entry.pad, stored + 10, 2);
		entry.extra_flags = load_be32(stored + 12);
		memcpy(entry.unused, stored + 16, sizeof(entry.unused));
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
