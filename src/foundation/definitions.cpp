// definitions: the definition engine and the map's preload list.
//
// Loading a record (try_definition_tag_to_index): search the loaded records
// from the last to the first; otherwise open the tag, push it on the kind's
// stack, read `size` bytes from the start of its data, byte-swap them,
// append them and pop. Then, unless the record is marked postprocessed,
// check its version (newer: refused; older: converted or refused), mark it
// and postprocess it. The mark is set before postprocessing so that a record
// that asks for itself, directly or through a cycle, gets its own index back.
// A record that fails its version check or its postprocessing stays loaded
// unmarked, so every later request repeats the check and fails again.
//
// The list of registered kinds is filled in registration order (the modules'
// initialisation order) and lives for the run.

#include "definitions.h"

#include <cstdarg>
#include <cstdio>
#include <iterator>

#include "errors.h"
#include "files.h"
#include "string_lists.h"
#include "tag_file_format.h"
#include "tag_files.h"
#include "tag_groups.h"

// ---------------------------------------------------------------- the kind table

namespace
{

// These three fill the last column of the table below and say which procedures a kind is expected
// to bring. definition_kind_set_procedures warns about a convert or postprocess procedure whose
// flag is absent from the row. A flag whose procedure is missing draws no warning there.
constexpr uint16_t C = _definition_kind_has_convert_flag;
constexpr uint16_t P = _definition_kind_has_postprocess_flag;
constexpr uint16_t D = _definition_kind_has_default_flag;

// After the kind, name and group tag come the current version, the most records loaded at once and
// the bytes of one record. The size must agree with the kind's byte-swap description: "preload"
// keeps 1 record of 32 bytes, which are the eight 4-byte values of
// preload_definition_byte_swapping_data. Raising a version makes older tags go through the kind's
// convert procedure, and without one they are refused.
constexpr definition_kind_row definition_kind_rows[] =
{
	{_definition_kind_connector, "connector definitions", make_tag("conn"), 1, 4, 32, P | D},
	{_definition_kind_formation, "formations", make_tag("form"), 1, 1, 40, D},
	{_definition_kind_local_physics, "local physics", make_tag("phys"), 1, 128, 64, P},
	{_definition_kind_object, "object", make_tag("obje"), 1, 256, 64, D},
	{_definition_kind_preload, "preload", make_tag("prel"), 1, 1, 32, D},
	{_definition_kind_projectile_group, "projectile group", make_tag("prgr"), 1, 768, 512, P | D},
	{_definition_kind_string_list, "string list", make_tag("stli"), 1, 1024, 16, 0},
	{_definition_kind_string, "string", make_tag("text"), 1, 1024, 8, 0},
	{_definition_kind_wind, "wind", make_tag("wind"), 1, 1, 128, D},
	{_definition_kind_ambient_sound, "ambient sound", make_tag("amso"), 1, 64, 64, P | D},
	{_definition_kind_sound, "sound", make_tag("soun"), 1, 1024, 64, P | D},
	{_definition_kind_sound_list, "sound list", make_tag("soli"), 1, 16, 256, P | D},
	{_definition_kind_artifact, "artifact", make_tag("arti"), 1, 128, 168, P | D},
	{_definition_kind_font, "font", make_tag("font"), 1, 16, 64, P},
	{_definition_kind_collection_reference, "collection reference", make_tag("core"), 1, 512, 384, P | D},
	{_definition_kind_detail_map, "detail_maps", make_tag("dmap"), 2, 1, 256, P},
	{_definition_kind_detail_texture, "detail_textures", make_tag("dtex"), 1, 128, 16, P},
	{_definition_kind_geometry, "geometry", make_tag("geom"), 1, 128, 128, C | P},
	{_definition_kind_interface, "interface", make_tag("inte"), 1, 1, 256, P | D},
	{_definition_kind_lightning, "lightning systems", make_tag("ligh"), 1, 16, 64, P | D},
	{_definition_kind_local_projectile_group, "local proj group", make_tag("lpgr"), 1, 128, 128, P | D},
	{_definition_kind_media, "media", make_tag("medi"), 1, 2, 256, P | D},
	{_definition_kind_mesh, "mesh", make_tag("mesh"), 11, 1, 1024, C | P},
	{_definition_kind_mesh_effect, "mesh_effect", make_tag("meef"), 1, 32, 36, P | D},
	{_definition_kind_model_animation, "model animation", make_tag("anim"), 1, 8, 1024, P},
	{_definition_kind_model, "model", make_tag("mode"), 4, 512, 64, C | P},
	{_definition_kind_monster, "monster", make_tag("mons"), 1, 128, 1024, P | D},
	{_definition_kind_observer_physics, "observer physics constants", make_tag("obpc"), 1, 1, 256, D},
	{_definition_kind_particle_system, "particle system", make_tag("part"), 1, 1, 128, P | D},
	{_definition_kind_projectile, "projectile", make_tag("proj"), 1, 1024, 256, P | D},
	{_definition_kind_scenery, "scenery", make_tag("scen"), 2, 96, 128, P | D},
	{_definition_kind_collection, "collection", make_tag(".256"), 4, 256, 320, C | P},
	{_definition_kind_unit, "unit", make_tag("unit"), 1, 512, 128, P | D},
};

// The table's length comes from its rows, so a kind added without a row, or a row without a kind,
// stops the build here.
static_assert(std::size(definition_kind_rows) == NUMBER_OF_DEFINITION_KINDS, "one row per kind");

// Evaluated at compile time only. Lookups take definition_kind_rows[kind] without searching, so a
// row in the wrong place would give a kind another kind's size and group.
constexpr bool definition_kind_rows_in_order()
{
	for (int i = 0; i < NUMBER_OF_DEFINITION_KINDS; ++i)
	{
		if (definition_kind_rows[i].kind != i) return false;
	}
	return true;
}
static_assert(definition_kind_rows_in_order(), "rows indexed by their kind");

// One slot per kind, filled from the table on first request by fill_definition_kind, so a module
// can ask for a kind without a separate set-up step. The slots never move, so pointers to them can
// be held for the run.
definition_globals definition_kinds[NUMBER_OF_DEFINITION_KINDS];

bool default_is_resolution_collection(tag) { return false; }
bool default_key_down(int16_t) { return false; }
void default_report_preloaded_bitmaps(tag, int32_t) {}

constexpr definitions_hooks default_definitions_hooks =
{
	default_is_resolution_collection,
	default_key_down,
	default_report_preloaded_bitmaps
};

enum
{
	DEFINITION_REFUSAL_SIZE = 256
};

struct definitions_module_globals
{
	// For the run: the registered kinds in registration order.
	definition_globals *cached_globals[MAXIMUM_NUMBER_OF_CACHED_DEFINITION_GLOBALS];
	int16_t cached_globals_count;
	// No member is ever null: it starts as the defaults, and definitions_set_hooks replaces a
	// member only with a non-null one. Callers therefore call through it without a check.
	definitions_hooks hooks;
	// The reason the procedure running now gave (refuse_definition), and the
	// first refusal since the last clear.
	char reason[DEFINITION_REFUSAL_SIZE];
	// Empty means nothing has been refused since the last clear. note_refusal tests the first
	// character for this.
	char first_refusal[DEFINITION_REFUSAL_SIZE];
	// Goes up when a kind is filled in, registered, opened or closed, and when its last record is
	// deleted. At those moments an index or record pointer obtained earlier may stop meaning the
	// same record. It stays put when a record is added, orphaned or deleted from the middle.
	uint64_t drop_count; // see definitions_drop_count
} definitions_globals = {{}, 0, default_definitions_hooks, {}, {}, 0};

// After the error of a record that cannot be loaded: which file holds it
// and why, in the log, kept as the first refusal when none is.
static void note_refusal(const definition_globals *definitions, tag subgroup, int32_t tag_index, const char *reason)
{
	char text[DEFINITION_REFUSAL_SIZE] = "";
	sprintfcat(text, sizeof(text), "%s definition '%s' in %s was refused: %s", definitions->name, tag_to_string(subgroup),
		tag_index == NONE ? "no tag file" : tag_file_source_path(tag_index), reason);
	log_message(VAEL_HERE, "%s", text);
	// Later refusals only reach the log. The first one is kept because a failing record often
	// makes the records that need it fail too, and the first message is then the nearest to the
	// cause.
	if (!definitions_globals.first_refusal[0]) strlcpy(definitions_globals.first_refusal, text, sizeof(definitions_globals.first_refusal));
}

// Copies the table row into the kind's slot once; the version code marks it as done. Running the
// body again on an open kind would set its count to NONE and lose its loaded records. The kind
// must be in range, which get_definition_kind checks.
void fill_definition_kind(int16_t kind)
{
	definition_globals *definitions = &definition_kinds[kind];
	if (definitions->code == DEFINITION_GLOBALS_VERSION_CODE) return;
	const definition_kind_row &row = definition_kind_rows[kind];
	strlcpy(definitions->name, row.name, sizeof(definitions->name));
	definitions->group = row.group;
	definitions->current_version = row.version;
	definitions->maximum_count = row.maximum_count;
	definitions->size = row.size;
	definitions->code = DEFINITION_GLOBALS_VERSION_CODE;
	// NONE means that no map is open for this kind, while 0 means open with no records. The
	// functions guarded by DEFINITIONS_READY refuse to work in the first state.
	definitions->count = NONE;
	++definitions_globals.drop_count;
}

// The text of a tag for messages, or "<unknown>" for NONE.
const char *subgroup_text(tag subgroup)
{
	return subgroup == NONE_TAG ? "<unknown>" : tag_to_string(subgroup);
}

// Takes the file and line as arguments so that the logged message points at the function using the
// macro and not at this helper. It accepts a null pointer, so it has to be the first check made on
// a kind.
bool definitions_ready(definition_globals *definitions, const char *file, int line)
{
	if (definitions && definitions->definitions && definitions->count != NONE) return true;
	log_message(file, line, "vassert: %s - %s",
		csprintf(temporary, "%s definitions are empty", definitions ? definitions->name : "<none>"),
		"definitions->definitions && definitions->count!=NONE");
	return false;
}
#define DEFINITIONS_READY(definitions) definitions_ready((definitions), __FILE__, __LINE__)

// Dereferences the kind without a test, so it goes after DEFINITIONS_READY in the same condition.
// With a count of 3 the valid indexes are 0 to 2. An index promised from the loading stack is not
// valid here until its record has been appended.
bool definition_index_valid(definition_globals *definitions, int16_t index, const char *file, int line)
{
	if (index >= 0 && index < definitions->count) return true;
	log_message(file, line, "vassert: %s - %s",
		csprintf(temporary, "%s definition index #%d not in [0,#%d)", definitions->name, index, definitions->count),
		"index>=0 && index<definitions->count");
	return false;
}
#define DEFINITION_INDEX_VALID(definitions, index) definition_index_valid((definitions), (index), __FILE__, __LINE__)

// Plain address arithmetic without a range check: with records of 64 bytes, index 3 starts at byte
// 192. The block is allocated once for the maximum count and never grows, so a record's address
// stays good while other records of its kind are being loaded.
uint8_t *definition_record(definition_globals *definitions, int16_t index)
{
	return definitions->definitions + size_t(index) * size_t(definitions->size);
}

// Null for a kind without side records, so callers must test the result. Side records share the
// index of the main record.
uint8_t *definition_side_record(definition_globals *definitions, int16_t index)
{
	if (!definitions->side_records || definitions->side_record_size <= 0) return nullptr;
	return definitions->side_records + size_t(index) * size_t(definitions->side_record_size);
}

// Steps 1 to 7 of the loading: the index of the record, read raw when it is
// not loaded yet; NONE on failure. `tag_index` receives the opened tag.
int16_t load_raw_definition(definition_globals *definitions, tag subgroup, bool error_if_not_found, bool read_ahead, int32_t *tag_index)
{
	*tag_index = NONE;
	// NONE_TAG is also what delete_definition writes into a removed record's slot, so it can never
	// name a record to load.
	if (subgroup == NONE_TAG)
	{
		error_message(_error_data_corrupted, VAEL_HERE, "tried to read non-existant (i.e., NONE) %s definition", definitions->name);
		return NONE;
	}

	int16_t index = subgroup_tag_to_definition_index(definitions, subgroup);
	// Returns with tag_index still NONE, which tells the caller that the record was already in the
	// list and that its tag was not opened here.
	if (index != NONE) return index;

	*tag_index = tag_file_open(definitions->group, subgroup);
	if (*tag_index == NONE)
	{
		if (error_if_not_found)
		{
			error_message(_error_file_system_open, VAEL_HERE, "couldn't read header for %s definition '%s'.", definitions->name, tag_to_string(subgroup));
		}
		return NONE;
	}

	// A tag on the stack is being read but is not yet in the list, so its future index is worked
	// out. The stack unwinds from the top, so the entries above it are appended first. With 5
	// records loaded and the stack holding A then B, a request for A gives 5 + 2 - 1 - 0 = 6,
	// because B will take 5. The result is at or above the count, which is how callers recognise
	// it.
	for (int16_t position = 0; position < definitions->stack_size; ++position)
	{
		if (definitions->stack[position] == subgroup)
		{
			return int16_t(definitions->count + definitions->stack_size - 1 - position);
		}
	}

	if (definitions->stack_size >= MAXIMUM_DEFINITION_STACK_SIZE)
	{
		error_message(_error_array_full, VAEL_HERE, "%s definition stack overflow, couldn't load '%s'", definitions->name, tag_to_string(subgroup));
		return NONE;
	}
	// Without a description the bytes cannot be put into machine order. This check and the
	// overflow check come before the push, so returning from them leaves the stack balanced.
	if (!definitions->byte_swapping_data)
	{
		vassert(definitions->byte_swapping_data, csprintf(temporary, "%s definition has no byte swapping data, genius.", definitions->name));
		return NONE;
	}

	// From here to the pop there is no return: the failures below only leave the index at NONE, so
	// the stack shrinks again on each path.
	definitions->stack[definitions->stack_size++] = subgroup;
	index = NONE;
	// The record is read and swapped in a block of its own and joins the list only when whole, so
	// a failed read uses up no slot. new_definition copies the bytes, which is why the block can
	// be released straight afterwards.
	void *scratch = new_pointer_z(size_t(definitions->size));
	if (!scratch)
	{
		error_message(_error_out_of_memory, VAEL_HERE, "couldn't allocate #%d bytes for new %s definition '%s'.", definitions->size, definitions->name, tag_to_string(subgroup));
	}
	else
	{
		// A tag shorter than the record is refused before any read, so that
		// no bytes beyond its data are taken.
		bool read = tag_file_get_header_data_size(*tag_index) >= definitions->size
			&& (read_ahead
				? tag_file_read_ahead(*tag_index, 0, definitions->size, scratch)
				: tag_file_read(*tag_index, 0, definitions->size, scratch));
		if (!read)
		{
			error_message(_error_file_system_read, VAEL_HERE, "couldn't read %s definition for '%s' (%s).", definitions->name, tag_to_string(subgroup), tag_file_name_get(*tag_index));
			char reason[DEFINITION_REFUSAL_SIZE] = "";
			sprintfcat(reason, sizeof(reason), "its tag of %d bytes is shorter than the record's %d or cannot be read",
				int(tag_file_get_header_data_size(*tag_index)), int(definitions->size));
			note_refusal(definitions, subgroup, *tag_index, reason);
		}
		else
		{
			byte_swap_data(definitions->name, scratch, definitions->size, 1, definitions->byte_swapping_data);
			// Gives NONE when the list is full. A new record starts with its flags at zero, so it
			// still has its version check and postprocessing ahead of it.
			index = new_definition(definitions, subgroup, scratch);
		}
		dispose_pointer(scratch);
	}
	definitions->stack_size--;
	return index;
}

} // namespace

// ---------------------------------------------------------------- kinds

const definition_kind_row *get_definition_kind_row(int16_t kind)
{
	if (kind < 0 || kind >= NUMBER_OF_DEFINITION_KINDS) return nullptr;
	return &definition_kind_rows[kind];
}

// The way to a kind's slot for code outside this module; it makes sure that the slot is filled
// before handing it out. The result is null for a kind out of range.
definition_globals *get_definition_kind(int16_t kind)
{
	if (kind < 0 || kind >= NUMBER_OF_DEFINITION_KINDS) return nullptr;
	fill_definition_kind(kind);
	return &definition_kinds[kind];
}

// Has to run before initialize_definitions when the kind uses side records, because their size
// decides that allocation. A later call may replace the procedures as long as the side record size
// is unchanged; otherwise nothing is taken over. The members are copied, so the caller's structure
// need not outlive the call.
void definition_kind_set_procedures(int16_t kind, const definition_kind_procedures *procedures)
{
	definition_globals *definitions = get_definition_kind(kind);
	if (!definitions || !procedures) return;
	// The side records are allocated with the kind: their size is fixed then.
	if (definitions->initialized && procedures->side_record_size != definitions->side_record_size)
	{
		vpause(csprintf(temporary, "%s definitions already initialized", definitions->name));
		return;
	}
	const uint16_t expected = definition_kind_rows[kind].procedures;
	vwarn(!procedures->convert || (expected & _definition_kind_has_convert_flag), definitions->name);
	vwarn(!procedures->postprocess || (expected & _definition_kind_has_postprocess_flag), definitions->name);
	definitions->dependencies = procedures->dependencies;
	definitions->postprocess = procedures->postprocess;
	definitions->convert = procedures->convert;
	definitions->fetch = procedures->fetch;
	definitions->default_initializer = procedures->default_initializer;
	definitions->byte_swapping_data = procedures->byte_swapping_data;
	definitions->side_record_size = procedures->side_record_size;
	// The whole record has to be described, since load_raw_definition swaps exactly one record of
	// the kind's size with these codes.
	if (procedures->byte_swapping_data)
	{
		vassert(byte_swap_description_size(procedures->byte_swapping_data) == definitions->size,
			csprintf(temporary, "%s byte swapping data doesn't cover the record", definitions->name));
	}
}

// Starts again from the defaults on each call, so hooks set earlier do not survive one that omits
// them, and null removes them all.
void definitions_set_hooks(const definitions_hooks *hooks)
{
	definitions_hooks &current = definitions_globals.hooks;
	current = default_definitions_hooks;
	if (!hooks) return;
	if (hooks->is_resolution_collection) current.is_resolution_collection = hooks->is_resolution_collection;
	if (hooks->key_down) current.key_down = hooks->key_down;
	if (hooks->report_preloaded_bitmaps) current.report_preloaded_bitmaps = hooks->report_preloaded_bitmaps;
}

// ---------------------------------------------------------------- set-up

void preinitialize_definitions(void)
{
	// Only forgets which kinds are registered. Their slots and blocks stay as they are, and
	// initialize_definitions takes them up again.
	definitions_globals.cached_globals_count = 0;
}

// Registers a kind and, the first time, allocates its blocks. The kind stays closed afterwards:
// its count is NONE until initialize_definitions_for_new_map opens it.
void initialize_definitions(definition_globals *definitions)
{
	if (!definitions) return;
	if (definitions->code != DEFINITION_GLOBALS_VERSION_CODE)
	{
		log_message(VAEL_HERE, "vassert: %s - %s", csprintf(temporary, "%s definitions missing valid version code", definitions->name),
			"definitions->code==DEFINITION_GLOBALS_VERSION_CODE");
		return;
	}
	// A second entry in the list would make the passes over all kinds visit this one twice.
	for (int16_t i = 0; i < definitions_globals.cached_globals_count; ++i)
	{
		if (definitions_globals.cached_globals[i] == definitions)
		{
			vpause(csprintf(temporary, "%s definitions already initialized", definitions->name));
			return;
		}
	}
	// A kind set up before the last preinitialize_definitions (a second
	// start-up in one process) keeps its blocks and is registered again.
	if (!definitions->initialized)
	{
		// A zero or negative size here would turn into an empty or enormous request once converted
		// to size_t below.
		if (definitions->maximum_count <= 0 || definitions->size <= 0 || definitions->side_record_size < 0)
		{
			vassert(false, csprintf(temporary, "%s definitions have no room", definitions->name));
			return;
		}
		// The blocks are sized for the maximum count at once. The "projectile" kind, with 1024
		// records of 256 bytes, takes 262144 bytes for its records. The side record size comes
		// from the kind's module and not from the table, so that product is taken in 64 bits.
		const int32_t count = definitions->maximum_count;
		const int32_t tags_size = count * int32_t(sizeof(tag));
		const int32_t records_size = count * definitions->size;
		const int32_t flags_size = count * int32_t(sizeof(uint16_t));
		const int32_t stack_size = MAXIMUM_DEFINITION_STACK_SIZE * int32_t(sizeof(tag));
		const int64_t side_size = int64_t(count) * definitions->side_record_size;

		definitions->subgroup_tags = static_cast<tag *>(new_pointer_z(size_t(tags_size)));
		if (!definitions->subgroup_tags)
		{
			error_message(_error_out_of_memory, VAEL_HERE, "couldn't allocate %d bytes for subgroup_tags for %s definitions.", tags_size, definitions->name);
			return;
		}
		definitions->definitions = static_cast<uint8_t *>(new_pointer_z(size_t(records_size)));
		if (!definitions->definitions)
		{
			error_message(_error_out_of_memory, VAEL_HERE, "couldn't allocate %d bytes for definitions for %s definitions.", records_size, definitions->name);
			return;
		}
		definitions->flags = static_cast<uint16_t *>(new_pointer_z(size_t(flags_size)));
		if (!definitions->flags)
		{
			error_message(_error_out_of_memory, VAEL_HERE, "couldn't allocate %d bytes for definition flags for %s definitions.", flags_size, definitions->name);
			return;
		}
		definitions->stack = static_cast<tag *>(new_pointer_z(size_t(stack_size)));
		if (!definitions->stack)
		{
			error_message(_error_out_of_memory, VAEL_HERE, "couldn't allocate %d bytes for stack for %s definitions.", stack_size, definitions->name);
			return;
		}
		// A kind without side records keeps a null pointer, which definition_side_record and the
		// clearing for a new map test for.
		if (side_size > 0)
		{
			definitions->side_records = static_cast<uint8_t *>(new_pointer_z(size_t(side_size)));
			if (!definitions->side_records)
			{
				error_message(_error_out_of_memory, VAEL_HERE, "couldn't allocate %lld bytes for side records for %s definitions.", static_cast<long long>(side_size), definitions->name);
				return;
			}
		}
		// Set only after all the allocations have succeeded. The functions that open or close a
		// kind for a map check it before touching the blocks.
		definitions->initialized = true;
	}

	definitions->count = NONE;
	definitions->stack_size = 0;
	++definitions_globals.drop_count;
	if (definitions_globals.cached_globals_count >= MAXIMUM_NUMBER_OF_CACHED_DEFINITION_GLOBALS)
	{
		log_message(VAEL_HERE, "assert: %s", "cached_globals_count<MAXIMUM_NUMBER_OF_CACHED_DEFINITION_GLOBALS");
		return;
	}
	// The position in this list is the index that get_registered_definition_kind takes, and the
	// order in which the passes over all kinds run.
	definitions_globals.cached_globals[definitions_globals.cached_globals_count++] = definitions;
}

// Opens a closed kind with an empty list. It does nothing for a kind that is already open, so
// records loaded earlier are kept; open_definitions_for_new_map is the one that starts over.
void initialize_definitions_for_new_map(definition_globals *definitions)
{
	if (!definitions || !definitions->initialized || definitions->count != NONE) return;
	definitions->count = 0;
	definitions->stack_size = 0;
	++definitions_globals.drop_count;
	memset(definitions->flags, 0, size_t(definitions->maximum_count) * sizeof(uint16_t));
	// Clears what the previous map left. Side records can hold pointers, and code such as
	// preload_definition_get_entries takes a null one to mean that nothing was loaded.
	if (definitions->side_records)
	{
		memset(definitions->side_records, 0, size_t(definitions->maximum_count) * size_t(definitions->side_record_size));
	}
}

// Closes the list without freeing or clearing anything, as the blocks are used again for the next
// map. Memory owned by side records must be released before this call: afterwards the count is
// NONE and no longer tells how many side records were in use.
void dispose_definitions_from_old_map(definition_globals *definitions)
{
	if (!definitions) return;
	// An entry still on the stack means that a record is being loaded while its list is closed.
	// The stack is emptied all the same, so the next map does not find a stale entry.
	if (definitions->stack_size != 0) log_message(VAEL_HERE, "assert: %s", "definitions->stack_size==0");
	definitions->stack_size = 0;
	definitions->count = NONE;
	++definitions_globals.drop_count;
}

// Empties the kind whether it was open or not. Disposing first is needed because
// initialize_definitions_for_new_map leaves an open kind alone.
void open_definitions_for_new_map(definition_globals *definitions)
{
	if (!definitions || !definitions->initialized) return;
	if (definitions->count != NONE) dispose_definitions_from_old_map(definitions);
	initialize_definitions_for_new_map(definitions);
}

void close_definitions(definition_globals *definitions)
{
	if (definitions && definitions->initialized && definitions->count != NONE) dispose_definitions_from_old_map(definitions);
}

void initialize_all_definitions_for_new_map(void)
{
	for (int16_t i = 0; i < definitions_globals.cached_globals_count; ++i)
	{
		initialize_definitions_for_new_map(definitions_globals.cached_globals[i]);
	}
}

// Closes each registered kind, the preload kind included. dispose_preloading_from_old_map has to
// come earlier, because release_preload_data does nothing once the count is NONE.
void dispose_all_definitions_from_old_map(void)
{
	for (int16_t i = 0; i < definitions_globals.cached_globals_count; ++i)
	{
		dispose_definitions_from_old_map(definitions_globals.cached_globals[i]);
	}
}

uint64_t definitions_drop_count(void)
{
	return definitions_globals.drop_count;
}

int16_t get_registered_definition_kind_count(void)
{
	return definitions_globals.cached_globals_count;
}

definition_globals *get_registered_definition_kind(int16_t index)
{
	if (index < 0 || index >= definitions_globals.cached_globals_count) return nullptr;
	return definitions_globals.cached_globals[index];
}

// ---------------------------------------------------------------- loading and lookup

int16_t try_definition_tag_to_index(definition_globals *definitions, tag subgroup, bool error_if_not_found)
{
	if (!DEFINITIONS_READY(definitions)) return NONE;

	int32_t tag_index = NONE;
	int16_t index = load_raw_definition(definitions, subgroup, error_if_not_found, false, &tag_index);
	if (index == NONE) return NONE;
	// An index handed out from the stack is not appended yet.
	if (index >= definitions->count) return index;
	// The mark alone settles the request, without opening the tag. It is also found here by a
	// record that asks for itself while its own postprocessing is still running.
	if (definitions->flags[index] & _definition_postprocessed_flag) return index;

	// A record found loaded whose check failed before: its tag is needed again.
	if (tag_index == NONE) tag_index = tag_file_open(definitions->group, subgroup);
	if (tag_index == NONE)
	{
		if (error_if_not_found)
		{
			error_message(_error_file_system_open, VAEL_HERE, "couldn't read header for %s definition '%s'.", definitions->name, tag_to_string(subgroup));
		}
		return NONE;
	}

	// Points into the kind's list and not at a copy, so the conversion and the postprocessing
	// below change the loaded record itself.
	uint8_t *record = definition_record(definitions, index);
	const int32_t version = tag_file_get_header_version(tag_index);
	if (version > definitions->current_version)
	{
		error_message(_error_data_version, VAEL_HERE, "%s definition for '%s' is too new (#%d>#%d).", definitions->name, tag_to_string(subgroup), version, definitions->current_version);
		note_refusal(definitions, subgroup, tag_index, "its version is newer than this build reads");
		return NONE;
	}
	if (version < definitions->current_version)
	{
		// The convert procedure gets a copy of the record as it was read along with the record in
		// the list, so old values remain readable after the record has been overwritten. The copy
		// is gone once the call returns, so the procedure must not keep a pointer to it.
		void *copy = new_pointer(size_t(definitions->size));
		if (!copy)
		{
			error_message(_error_out_of_memory, VAEL_HERE, "couldn't allocate #%d bytes to convert '%s' definition '%s'.", definitions->size, definitions->name, tag_to_string(subgroup));
			return NONE;
		}
		memcpy(copy, record, size_t(definitions->size));
		// A convert procedure may load other records, and those loads run this same function with
		// the same global reason. The reason an enclosing procedure may have given is set aside
		// here and put back on both ways out.
		char outer[DEFINITION_REFUSAL_SIZE];
		memcpy(outer, definitions_globals.reason, sizeof(outer));
		definitions_globals.reason[0] = 0;
		// A kind without a convert procedure fails here for any older version. With a current
		// version of 4, a tag of version 3 must be converted, while one of version 4 skips this
		// block.
		bool converted = definitions->convert && definitions->convert(definitions, tag_index, int16_t(version), copy, record);
		dispose_pointer(copy);
		if (!converted)
		{
			// The text is built before the outer reason is put back, because restoring it
			// overwrites the reason that the procedure gave.
			char reason[DEFINITION_REFUSAL_SIZE] = "";
			if (definitions_globals.reason[0]) sprintfcat(reason, sizeof(reason), "its version #%d does not convert: %s", int(version), definitions_globals.reason);
			else sprintfcat(reason, sizeof(reason), "its version #%d is older than #%d and cannot be converted", int(version), int(definitions->current_version));
			memcpy(definitions_globals.reason, outer, sizeof(outer));
			error_message(_error_data_version, VAEL_HERE, "%s definition for '%s' is too old (#%d<#%d).", definitions->name, tag_to_string(subgroup), version, definitions->current_version);
			note_refusal(definitions, subgroup, tag_index, reason);
			return NONE;
		}
		memcpy(definitions_globals.reason, outer, sizeof(outer));
	}

	definitions->flags[index] |= _definition_postprocessed_flag;
	// The reason belongs to this record: a record its procedure loads on the
	// way keeps its own.
	char outer[DEFINITION_REFUSAL_SIZE];
	memcpy(outer, definitions_globals.reason, sizeof(outer));
	definitions_globals.reason[0] = 0;
	// Lets the failure path tell whether this postprocessing raised an error. If the count was 41
	// before and is 42 after, the last error text is taken as the reason; if it is still 41, that
	// text belongs to something earlier and is not used.
	const uint32_t errors_before = get_error_message_count();
	if (definitions->postprocess && !definitions->postprocess(definitions, index, tag_index, record))
	{
		// Its own reason, else the last error its checks raised.
		char reason[DEFINITION_REFUSAL_SIZE];
		// The reason is copied out before the two calls that follow: the next line overwrites the
		// global text, and the error message raised after it counts as the last error itself.
		strlcpy(reason, definitions_globals.reason[0] ? definitions_globals.reason
			: get_error_message_count() != errors_before ? get_last_error_text()
			: "its kind's checks refused it (no reason given)", sizeof(reason));
		memcpy(definitions_globals.reason, outer, sizeof(outer));
		error_message(_error_unknown, VAEL_HERE, "%s definition postprocess failed on '%s'.", definitions->name, tag_to_string(subgroup));
		note_refusal(definitions, subgroup, tag_index, reason);
		// Takes back the mark set before the call. Left in place, it would make the next request
		// return this index as if the record had passed.
		definitions->flags[index] &= uint16_t(~_definition_postprocessed_flag);
		return NONE;
	}
	memcpy(definitions_globals.reason, outer, sizeof(outer));
	return index;
}

// Always returns false, so a convert or postprocess procedure can give its reason and fail in one
// return statement. The text is cut to fit the buffer, and a later call replaces it. It counts
// only while such a procedure runs, since try_definition_tag_to_index empties the reason before
// each one.
bool refuse_definition(const char *format, ...)
{
	va_list arguments;
	va_start(arguments, format);
	vsnprintf(definitions_globals.reason, sizeof(definitions_globals.reason), format, arguments);
	va_end(arguments);
	return false;
}

// Forgets the first refusal, so the next one is kept again. What has been logged and the records
// themselves are not touched.
void clear_definition_refusals(void)
{
	definitions_globals.first_refusal[0] = 0;
}

// Returns the module's own buffer, never null and empty when nothing was refused. Its text changes
// with the next clear or with the first refusal after it.
const char *get_first_definition_refusal(void)
{
	return definitions_globals.first_refusal;
}

// Finds loaded records only and never opens a tag. If a subgroup appears twice, the later one
// wins: with the same tag at 2 and 7 the answer is 7.
int16_t subgroup_tag_to_definition_index(definition_globals *definitions, tag subgroup)
{
	if (!DEFINITIONS_READY(definitions)) return NONE;
	// These two values mark deleted and orphaned slots and can stand in many at once, so they
	// identify no record.
	if (subgroup == NONE_TAG || subgroup == ORPHANED_DEFINITION_TAG) return NONE;
	for (int16_t index = int16_t(definitions->count - 1); index >= 0; --index)
	{
		if (definitions->subgroup_tags[index] == subgroup) return index;
	}
	return NONE;
}

// True when the record is loaded or its tag can be opened. The record is not loaded or checked, so
// a true answer does not promise that try_definition_tag_to_index will succeed.
bool definition_tag_exists(definition_globals *definitions, tag subgroup)
{
	if (!DEFINITIONS_READY(definitions)) return false;
	if (subgroup_tag_to_definition_index(definitions, subgroup) != NONE) return true;
	return subgroup != NONE_TAG && tag_file_open(definitions->group, subgroup) != NONE;
}

// Appends a record to the end of the list and returns its index, or NONE when the list is full.
// Slots of deleted records in the middle are not used again, so indexes already handed out keep
// their meaning. A null record gives one filled with zeros.
int16_t new_definition(definition_globals *definitions, tag subgroup, const void *record)
{
	if (!DEFINITIONS_READY(definitions)) return NONE;
	if (definitions->count >= definitions->maximum_count)
	{
		error_message(_error_array_full, VAEL_HERE, "there are no more free %s definitions for '%s'.", definitions->name, subgroup_text(subgroup));
		return NONE;
	}
	const int16_t index = definitions->count++;
	uint8_t *destination = definition_record(definitions, index);
	// The source may lie in this same list, as when an existing record is duplicated; memmove
	// accepts that.
	if (record) memmove(destination, record, size_t(definitions->size));
	else memset(destination, 0, size_t(definitions->size));
	definitions->subgroup_tags[index] = subgroup;
	definitions->flags[index] = 0;
	// The slot may have belonged to a record that was deleted from the end, so its old side data
	// is cleared.
	if (uint8_t *side = definition_side_record(definitions, index))
	{
		memset(side, 0, size_t(definitions->side_record_size));
	}
	return index;
}

tag get_definition_subgroup(definition_globals *definitions, int16_t index)
{
	if (!DEFINITIONS_READY(definitions) || !DEFINITION_INDEX_VALID(definitions, index)) return NONE_TAG;
	return definitions->subgroup_tags[index];
}

// Opens the record's tag by group and subgroup on each call, since the list stores no tag index.
// NONE for a bad index, a deleted record or a tag that cannot be opened.
int32_t get_definition_tag_header(definition_globals *definitions, int16_t index)
{
	if (!DEFINITIONS_READY(definitions) || !DEFINITION_INDEX_VALID(definitions, index)) return NONE;
	const tag subgroup = definitions->subgroup_tags[index];
	if (subgroup == NONE_TAG) return NONE;
	return tag_file_open(definitions->group, subgroup);
}

// Gives a text for messages even when the record has no tag to name, so callers need no separate
// test for that case.
const char *get_definition_name(definition_globals *definitions, int16_t index)
{
	const int32_t tag_index = get_definition_tag_header(definitions, index);
	return tag_index == NONE ? "<unknown>" : tag_file_name_get(tag_index);
}

// Works whether or not a map is open, because the default belongs to the kind and not to its
// loaded records. Null when the kind's module supplied none.
const void *get_default_definition(definition_globals *definitions)
{
	return definitions ? definitions->default_initializer : nullptr;
}

// Null for a deleted record, though its slot still exists. An orphaned record is still returned:
// its mark is a different value, and holders of its index go on using it.
void *try_and_get_definition(definition_globals *definitions, int16_t index)
{
	if (!DEFINITIONS_READY(definitions) || !DEFINITION_INDEX_VALID(definitions, index)) return nullptr;
	if (definitions->subgroup_tags[index] == NONE_TAG) return nullptr;
	return definition_record(definitions, index);
}

// Also null for a kind without side records. Unlike try_and_get_definition it does not look at the
// subgroup tag, so a deleted slot still yields its side record.
void *get_definition_side_record(definition_globals *definitions, int16_t index)
{
	if (!DEFINITIONS_READY(definitions) || !DEFINITION_INDEX_VALID(definitions, index)) return nullptr;
	return definition_side_record(definitions, index);
}

// Zero also stands for a bad index or a closed kind, so it does not prove that the record exists.
uint16_t get_definition_flags(definition_globals *definitions, int16_t index)
{
	if (!DEFINITIONS_READY(definitions) || !DEFINITION_INDEX_VALID(definitions, index)) return 0;
	return definitions->flags[index];
}

// Returns true only when the slot was given back. With 5 records, deleting index 4 brings the
// count to 4. Deleting index 2 leaves the count at 5 and only marks the slot, so the records after
// it keep their indexes. Memory owned by a side record has to be released by the caller.
bool delete_definition(definition_globals *definitions, int16_t index)
{
	if (!DEFINITIONS_READY(definitions) || !DEFINITION_INDEX_VALID(definitions, index)) return false;
	if (index == definitions->count - 1)
	{
		definitions->count--;
		++definitions_globals.drop_count;
		return true;
	}
	definitions->subgroup_tags[index] = NONE_TAG;
	return false;
}

// Detaches a record from its name but leaves its bytes and index usable. The next request for the
// same subgroup no longer finds it and loads a fresh copy at another index.
void orphan_definition(definition_globals *definitions, int16_t index)
{
	if (!DEFINITIONS_READY(definitions) || !DEFINITION_INDEX_VALID(definitions, index)) return;
	definitions->subgroup_tags[index] = ORPHANED_DEFINITION_TAG;
}

// ---------------------------------------------------------------- preloading

constexpr byte_swap_code preload_definition_byte_swapping_data[] =
{
	_begin_bs_array, 1,
	_4byte, _4byte, _4byte, _4byte,
	_4byte, _4byte, _4byte, _4byte,
	_end_bs_array
};
static_assert(byte_swap_description_size(preload_definition_byte_swapping_data) == sizeof(preload_definition));

namespace
{

// An empty list. The entries would begin right after the 32-byte header, and without entries the
// tag ends there too, so both nonzero fields hold 32. report_dependencies_for_new_map writes the
// same layout with the real count and sizes.
const preload_definition default_preload_definition =
{
	0, int32_t(sizeof(preload_definition)), 0, 0,
	0, int32_t(sizeof(preload_definition)), 0, 0
};

definition_globals *preload_definitions(void)
{
	return get_definition_kind(_definition_kind_preload);
}

// The 'prel' tag of a map: the tag named after the mesh tag's text (a name
// that the naming rule may give another subgroup tag), else the mesh tag.
tag find_preload_subgroup(tag mesh_tag)
{
	tag_file_info info;
	tag_file_info_new(&info);
	info.group_tag = make_tag("prel");
	strlcpy(info.name, tag_to_string(mesh_tag), sizeof(info.name));
	fix_tag_file_name(info.name);
	int32_t tag_index = NONE;
	// Asks for one match at most, so the search ends with a single candidate. Its header's
	// subgroup is returned, which need not equal the mesh tag.
	if (info.name[0] && tag_file_enumerate(&info, &tag_index, 1) == 1 && tag_index != NONE)
	{
		return tag_file_get_header_subgroup(tag_index);
	}
	return mesh_tag;
}

// Frees the entry lists owned by the side records. It must run while the kind is still open, since
// the count says which side records to visit. Clearing each pointer keeps a second call from
// freeing it again.
void release_preload_data(definition_globals *definitions)
{
	if (!definitions->side_records || definitions->count == NONE) return;
	for (int16_t index = 0; index < definitions->count; ++index)
	{
		preload_definition_side *side = reinterpret_cast<preload_definition_side *>(definition_side_record(definitions, index));
		free_and_clear(side->data);
	}
}

// One loaded tag while the list is being collected. The file index and offset are only for
// sorting, and the tag index is for the text file; group and subgroup are what reaches the 'prel'
// tag.
struct preload_entry
{
	int32_t file_index;
	int32_t file_offset;
	tag group;
	tag subgroup;
	int32_t tag_index;
};

// Sorts by file, then by position in the file, so that going through the list moves forward
// through each file: (2, 100) comes before (2, 900), and that before (3, 0). The values are
// compared and not subtracted, because a difference could overflow an int.
int compare_preload_entries(const void *a, const void *b)
{
	const preload_entry *first = static_cast<const preload_entry *>(a);
	const preload_entry *second = static_cast<const preload_entry *>(b);
	if (first->file_index != second->file_index) return first->file_index < second->file_index ? -1 : 1;
	if (first->file_offset != second->file_offset) return first->file_offset < second->file_offset ? -1 : 1;
	return 0;
}

void write_dependencies_text_file(const char *mesh_name, const preload_entry *entries, int32_t count)
{
	// The mesh's name is data: made a valid tag name, it can hold no folder
	// separator and never names a path outside the working directory.
	char name[TAG_NAME_LENGTH + 1];
	strlcpy(name, mesh_name, sizeof(name));
	fix_tag_file_name(name);
	char file_name[TAG_NAME_LENGTH + 32];
	// The 32 extra bytes hold the 17 characters of " dependencies.txt" and the closing zero, even
	// after a name of full length.
	snprintf(file_name, sizeof(file_name), "%s dependencies.txt", name);

	file_reference reference;
	file_reference_create(&reference, _file_reference_application_relative);
	file_reference_set_name(&reference, file_name);
	// Failing to create or open the file is passed over in silence; the text file is an extra
	// beside the 'prel' tag, which has been written by then.
	if (!file_create(&reference) || !file_open(&reference, _permission_write_flag)) return;

	char line[512];
	snprintf(line, sizeof(line), "%s, Count= %d\r", name, count);
	// The length is taken from the finished line and not from what snprintf returns, because for a
	// line that was cut that value would exceed the buffer's contents.
	bool written = file_write(&reference, int32_t(strlen(line)), line);
	// Stops at the first failed write, and the file is closed below in either case.
	for (int32_t i = 0; written && i < count; ++i)
	{
		const preload_entry &entry = entries[i];
		snprintf(line, sizeof(line), "[%d, %d] %s, %s ~ %s \n", entry.file_index, entry.file_offset,
			tag_group_get_name(entry.group), tag_to_string(entry.subgroup), tag_file_name_get(entry.tag_index));
		written = file_write(&reference, int32_t(strlen(line)), line);
	}
	file_close(&reference);
}

} // namespace

void initialize_preloading(void)
{
	static const definition_kind_procedures procedures =
	{
		nullptr, nullptr, nullptr, nullptr,
		&default_preload_definition,
		preload_definition_byte_swapping_data,
		int32_t(sizeof(preload_definition_side))
	};
	definition_globals *definitions = preload_definitions();
	// Comes before initialize_definitions, so that the blocks include a side record for the
	// pointer to the entries.
	definition_kind_set_procedures(_definition_kind_preload, &procedures);
	initialize_definitions(definitions);
}

// Loads the map's preload list: the header as an ordinary record, then the entries that follow it
// in the tag into a block owned by the side record. A map without such a tag is normal and raises
// no error. On any failure the kind is left open and empty.
void initialize_preloading_for_new_map(tag mesh_tag)
{
	definition_globals *definitions = preload_definitions();
	if (!definitions->initialized) return;
	if (definitions->count != NONE)
	{
		// Has to precede the disposal, which sets the count to NONE and would leave the old
		// entries with nobody to free them.
		release_preload_data(definitions);
		dispose_definitions_from_old_map(definitions);
	}
	initialize_definitions_for_new_map(definitions);
	if (mesh_tag == NONE_TAG) return;

	const tag subgroup = find_preload_subgroup(mesh_tag);
	if (tag_file_open(definitions->group, subgroup) == NONE) return;
	const int16_t index = try_definition_tag_to_index(definitions, subgroup, false);
	if (index == NONE) return;

	preload_definition *record = static_cast<preload_definition *>(try_and_get_definition(definitions, index));
	preload_definition_side *side = static_cast<preload_definition_side *>(get_definition_side_record(definitions, index));
	const int32_t tag_index = get_definition_tag_header(definitions, index);
	const int64_t tag_size = tag_index == NONE ? 0 : tag_file_get_header_data_size(tag_index);
	// Widened to 64 bits so that the sum of offset and size cannot wrap around in the check below.
	// For 10 entries of 8 bytes the size must be 80, the offset at least 32 and the tag at least
	// 112 bytes long.
	const int64_t count = record->preload_data_count;
	const int64_t offset = record->preload_data_offset;
	const int64_t size = record->preload_data_size;

	// The list comes from a file: its count, offset and size must describe
	// whole entries inside the tag's data.
	if (count < 0 || count > MAXIMUM_PRELOADED_TAGS_PER_MAP || size != count * int64_t(sizeof(preload_data))
		|| offset < int64_t(sizeof(preload_definition)) || offset + size > tag_size)
	{
		error_message(_error_data_corrupted, VAEL_HERE, "preload data for map %s is damaged", tag_to_string(mesh_tag));
		// The record is the last of its list, so deleting it takes the count back and
		// preload_definition_get finds nothing.
		delete_definition(definitions, index);
		return;
	}

	// An empty list still gets a block of one byte. The pointer is then non-null, which tells a
	// loaded list without entries from no list at all.
	preload_data *data = static_cast<preload_data *>(new_pointer(size_t(size > 0 ? size : 1)));
	if (!data)
	{
		error_message(_error_out_of_memory, VAEL_HERE, "couldn't allocate #%d bytes for preloading data", int32_t(size));
		delete_definition(definitions, index);
		return;
	}
	if (size > 0 && !tag_file_read(tag_index, int32_t(offset), int32_t(size), data))
	{
		error_message(_error_file_system_read, VAEL_HERE, "couldn't write read preload data for map %s", tag_to_string(mesh_tag));
		dispose_pointer(data);
		delete_definition(definitions, index);
		return;
	}
	// Each entry is two 4-byte values, group and subgroup, so 10 entries make 20 values to swap.
	if (count > 0) byte_swap_memory("preload data", data, int32_t(count * 2), _4byte);
	// The side record owns the block from here on, and release_preload_data frees it.
	side->data = data;
}

void dispose_preloading_from_old_map(void)
{
	definition_globals *definitions = preload_definitions();
	if (!definitions->initialized) return;
	release_preload_data(definitions);
	dispose_definitions_from_old_map(definitions);
}

// The kind has room for a single record, so the current map's list is at index 0. Null when no map
// is open or its list was missing or refused.
const preload_definition *preload_definition_get(void)
{
	definition_globals *definitions = preload_definitions();
	if (!definitions->initialized || definitions->count <= 0) return nullptr;
	return static_cast<const preload_definition *>(try_and_get_definition(definitions, 0));
}

// The count is set to zero before anything can fail, so a caller that ignores the null result
// still loops over nothing. The entries remain owned by the side record and are good until the
// preloading is disposed of or set up for another map.
const preload_data *preload_definition_get_entries(int32_t *count)
{
	if (count) *count = 0;
	const preload_definition *record = preload_definition_get();
	if (!record) return nullptr;
	const preload_definition_side *side = static_cast<const preload_definition_side *>(get_definition_side_record(preload_definitions(), 0));
	if (!side || !side->data) return nullptr;
	if (count) *count = record->preload_data_count;
	return side->data;
}

const preload_definition *get_preload_definition(void)
{
	return nullptr;
}

const void *get_default_preload_definition(void)
{
	return get_default_definition(preload_definitions());
}

void fetch_preloaded_definitions(void)
{
	const preload_definition *record = get_preload_definition();
	if (!record) return;
	// The pass works from a record whose entries live in its side record.
	int32_t count = 0;
	const preload_data *entries = preload_definition_get_entries(&count);
	for (int32_t i = 0; entries && i < count; ++i)
	{
		for (int16_t k = 0; k < definitions_globals.cached_globals_count; ++k)
		{
			definition_globals *definitions = definitions_globals.cached_globals[k];
			if (definitions->group == entries[i].group)
			{
				fetch_definition_from_tag(definitions, entries[i].subgroup);
				break;
			}
		}
	}
}

// Brings a record into memory early, without the version check and postprocessing unless they have
// already been done. Through fetch_generic_tag the record stays unmarked, so the first
// try_definition_tag_to_index still performs both. A closed kind is opened first.
int16_t fetch_definition_from_tag(definition_globals *definitions, tag subgroup)
{
	if (!definitions) return NONE;
	if (definitions->count == NONE) initialize_definitions_for_new_map(definitions);

	int16_t index;
	if (definitions->group == make_tag("stli") || definitions->group == make_tag("text"))
	{
		index = common_string_tag_to_string_index(definitions, definitions->group, subgroup, true);
	}
	else
	{
		index = fetch_generic_tag(definitions, subgroup);
	}
	// An index at or above the count was promised from the loading stack. Its record and flags are
	// not there yet, so nothing more can be done with it.
	if (index == NONE || index >= definitions->count) return index;

	// The flag keeps the fetch procedure from running again when the same tag is requested later.
	if (definitions->fetch && !(definitions->flags[index] & _definition_fetched_flag))
	{
		const int32_t tag_index = get_definition_tag_header(definitions, index);
		if (tag_index != NONE) definitions->fetch(definitions, index, tag_index, definition_record(definitions, index));
	}
	definitions->flags[index] |= _definition_fetched_flag;
	return index;
}

// Loads a record raw, reading its tag ahead. A missing tag is reported here, which is why
// load_raw_definition is told to keep quiet about it. NONE_TAG passes through to that function,
// which raises its own error.
int16_t fetch_generic_tag(definition_globals *definitions, tag subgroup)
{
	if (!DEFINITIONS_READY(definitions)) return NONE;
	int32_t tag_index = NONE;
	if (subgroup != NONE_TAG && subgroup_tag_to_definition_index(definitions, subgroup) == NONE
		&& tag_file_open(definitions->group, subgroup) == NONE)
	{
		error_message(_error_file_system_read, VAEL_HERE, "couldn't read header for %s definition '%s'.", definitions->name, tag_to_string(subgroup));
		return NONE;
	}
	return load_raw_definition(definitions, subgroup, false, true, &tag_index);
}

// Writes the 'prel' tag of a map from what is loaded now: collects the tag of each record in the
// registered kinds, sorts them by their place on disk and stores group and subgroup. It should run
// once the map has loaded what it needs, because only loaded records are listed.
void report_dependencies_for_new_map(tag mesh_tag)
{
	definition_globals *meshes = get_definition_kind(_definition_kind_mesh);
	if (!meshes->initialized || meshes->count <= 0) return;

	const size_t entries_size = sizeof(preload_entry) * MAXIMUM_PRELOADED_TAGS_PER_MAP;
	preload_entry *entries = static_cast<preload_entry *>(new_pointer(entries_size));
	if (!entries)
	{
		error_message(_error_out_of_memory, VAEL_HERE, "couldn't allocate #%d bytes for preloading data to save", int32_t(entries_size));
		return;
	}

	int32_t count = 0;
	for (int16_t k = 0; k < definitions_globals.cached_globals_count; ++k)
	{
		definition_globals *definitions = definitions_globals.cached_globals[k];
		if (definitions->count == NONE) continue;
		for (int16_t index = 0; index < definitions->count; ++index)
		{
			const tag subgroup = definitions->subgroup_tags[index];
			// Deleted and orphaned slots name no tag that could be preloaded.
			if (subgroup == NONE_TAG || subgroup == ORPHANED_DEFINITION_TAG) continue;
			// The hook can keep chosen collections out of the list. It is asked about this one
			// group only.
			if (definitions->group == make_tag(".256") && definitions_globals.hooks.is_resolution_collection(subgroup)) continue;
			const int32_t tag_index = tag_file_open(definitions->group, subgroup);
			// A record made at run time through new_definition may have no tag behind it, and then
			// there is nothing to preload.
			if (tag_index == NONE) continue;
			if (count >= MAXIMUM_PRELOADED_TAGS_PER_MAP)
			{
				vhalt_message("Exceeded MAXIMUM_PRELOADED_TAGS_PER_MAP!");
				continue;
			}
			tag_file_info info;
			tag_file_info_new(&info);
			tag_file_info_get(tag_index, &info);
			entries[count++] = {info.owner_index, tag_file_get_file_offset(tag_index), definitions->group, subgroup, tag_index};
		}
	}
	// The sorted order is the order in which the entries are written to the tag and to the text
	// file.
	qsort_private(entries, size_t(count), sizeof(preload_entry), compare_preload_entries);

	const int32_t mesh_tag_index = tag_file_open(make_tag("mesh"), mesh_tag);
	const char *mesh_name = mesh_tag_index == NONE ? tag_to_string(mesh_tag) : tag_file_name_get(mesh_tag_index);

	// The header and the entries, written whole: the map's old list is
	// replaced only once the new one is complete on disk.
	const int32_t data_size = count * int32_t(sizeof(preload_data));
	const int32_t tag_size = int32_t(sizeof(preload_definition)) + data_size;
	uint8_t *encoded = static_cast<uint8_t *>(new_pointer(size_t(tag_size)));
	if (!encoded)
	{
		error_message(_error_out_of_memory, VAEL_HERE, "couldn't allocate #%d bytes for preloading data to save", tag_size);
		dispose_pointer(entries);
		return;
	}
	uint8_t *header = encoded;
	// The header is written field by field in big-endian order, matching what the record's swap
	// description undoes on loading. For 3 entries the eight values are 3, 32, 24, 0, 0, 56, 0, 0:
	// count, offset and size of the entries, and the length of the whole tag in the sixth.
	store_be32(header + 0, uint32_t(count));
	store_be32(header + 4, uint32_t(sizeof(preload_definition)));
	store_be32(header + 8, uint32_t(data_size));
	store_be32(header + 12, 0);
	store_be32(header + 16, 0);
	store_be32(header + 20, uint32_t(tag_size));
	store_be32(header + 24, 0);
	store_be32(header + 28, 0);
	for (int32_t i = 0; i < count; ++i)
	{
		// Entry i starts at 32 + 8 * i, so entry 2 has its group at byte 48 and its subgroup at
		// byte 52. initialize_preloading_for_new_map reads them back as pairs in this order.
		store_be32(encoded + sizeof(preload_definition) + i * 8, entries[i].group);
		store_be32(encoded + sizeof(preload_definition) + i * 8 + 4, entries[i].subgroup);
	}
	// The tag is named after the mesh tag's text, the name that find_preload_subgroup searches for
	// when the map is loaded.
	const int32_t preload_tag_index =
		tag_file_new_with_data(make_tag("prel"), tag_to_string(mesh_tag), int16_t(preload_definitions()->current_version), encoded, tag_size);
	dispose_pointer(encoded);
	if (preload_tag_index == NONE)
	{
		error_message(_error_file_system_write, VAEL_HERE, "couldn't write preload data for map %s", mesh_name);
		dispose_pointer(entries);
		return;
	}
	// The text file is written only while the shift key is reported as held, and it still needs
	// the entries, so they are released after it.
	if (definitions_globals.hooks.key_down(_definitions_key_shift)) write_dependencies_text_file(mesh_name, entries, count);
	dispose_pointer(entries);

	// Called last and only after a successful write, so the hook receives the index of a tag that
	// exists.
	definitions_globals.hooks.report_preloaded_bitmaps(mesh_tag, preload_tag_index);
}
