// data_arrays: fixed-capacity tables of equal-sized records.
//
// Every record begins with a datum_header whose identifier is 0 while the
// slot is free. Identifiers come from a counter that starts at 0x8000
// (-32768) whenever the array is emptied, counts up to 0xFFFF (-1) and then
// starts again at 0x8000, so a stale reference to a reused slot is told from
// a live one for 32768 allocations.
//
// Invariants of both kinds: `count` is one more than the highest slot in use
// (0 when empty), `total_count` the number of slots in use, and every slot
// below the first-free index is in use. New records are cleared to zero
// before their identifier is set.
//
// data_array (the tag-file system's kind): one block, the header followed by
// the records; a record is named by a handle, identifier in the high 16 bits
// and slot in the low 16 (NONE for none). A handle below 65536 is a bare slot
// and is not compared with the identifier.
//
// datum_globals (the game's kind): declared statically by its module,
// allocated once by initialize_data, emptied for every map and kept in the
// list of arrays in use (data_arrays_globals.cached_globals, for the map); a
// record is named by its slot index, and a reference that must survive the
// reuse of a slot keeps the identifier beside it (get_datum_by_identifier).
// `count` is NONE while no map is loaded.
//
// Every lookup checks its slot against the capacity: an index outside the
// array, or NONE, is reported and yields none; nothing is read outside the
// array. Main thread only.
#pragma once

#include <cstdint>

#include "cseries.h"

enum
{
	DATUM_NAME_LENGTH = 16,
	MAXIMUM_NUMBER_OF_CACHED_GLOBALS = 256,
	DATUM_GLOBALS_RECORD_SIZE = 40, // the stored form in a cached-data snapshot
	FIRST_DATUM_IDENTIFIER = -32768 // 0x8000
};

constexpr tag DATA_ARRAY_SIGNATURE = make_tag("d@t@");

struct datum_header
{
	int16_t identifier; // 0: the slot is free
};

// ---------------------------------------------------------------- data_array

struct data_array
{
	const char *name;
	int16_t maximum_count;
	int16_t size;
	bool valid;
	tag signature; // DATA_ARRAY_SIGNATURE
	int16_t first_free_absolute_index;
	int16_t count;
	int16_t total_count;
	int16_t next_identifier;
	void *data; // the records, directly after this header
};

typedef void (*data_process_proc)(int32_t handle);
typedef int (*data_compare_proc)(const void *a, const void *b);

constexpr int16_t DATUM_INDEX_TO_ABSOLUTE_INDEX(int32_t handle) { return int16_t(uint32_t(handle) & 0xffff); }
constexpr int16_t DATUM_INDEX_TO_IDENTIFIER(int32_t handle) { return int16_t(uint32_t(handle) >> 16); }
constexpr int32_t BUILD_DATUM_INDEX(int16_t identifier, int16_t absolute_index)
{
	return int32_t((uint32_t(uint16_t(identifier)) << 16) | uint16_t(absolute_index));
}

data_array *data_new(const char *name, int16_t maximum_count, int16_t size);
void data_make_valid(data_array *data);
void data_make_invalid(data_array *data);
void data_dispose(data_array *data);
void data_delete_all(data_array *data);
int32_t datum_new(data_array *data);
void *datum_try_and_get(data_array *data, int32_t handle);
void *datum_get(data_array *data, int32_t handle);
void datum_delete(data_array *data, int32_t handle);
void data_process_extant(data_array *data, data_process_proc procedure);
void data_compress(data_array *data);
void data_sort(data_array *data, data_compare_proc compare);
void data_import(data_array *data, const void *buffer, int32_t count);
bool data_verify(const data_array *data);

// ---------------------------------------------------------------- datum_globals

struct datum_globals
{
	char name[DATUM_NAME_LENGTH + 2];
	int16_t maximum_count;
	int16_t size;
	int16_t globals_size; // bytes of the module's globals block, 0 for none
	int16_t first_free_index;
	int16_t count; // NONE while no map is loaded
	int16_t total_count;
	int16_t next_identifier;
	void *data;
	void *globals;
};

typedef void (*datum_process_proc)(int16_t index);

struct data_arrays_global_data
{
	// For the map: the arrays in use, in the order they were set up.
	datum_globals *cached_globals[MAXIMUM_NUMBER_OF_CACHED_GLOBALS];
	int16_t cached_globals_count;
};

extern data_arrays_global_data data_arrays_globals;

void initialize_data(datum_globals *data);
void initialize_data_for_new_map(datum_globals *data);
void dispose_data_from_old_map(datum_globals *data);
void resurrect_data_from_old_map(datum_globals *data);
void delete_all_data(datum_globals *data);
int16_t new_datum(datum_globals *data);
void *try_and_get_datum(datum_globals *data, int16_t index);
void *get_datum(datum_globals *data, int16_t index);
void *get_datum_by_identifier(datum_globals *data, int16_t index, int16_t identifier);
void delete_datum(datum_globals *data, int16_t index);
// Gives a record a chosen identifier (0 is ignored). One that another record
// holds is refused (logged): the record takes the next identifier of the
// array, which advances as for a new record.
void set_datum_identifier(datum_globals *data, int16_t index, int16_t identifier);
void process_extant_data(datum_globals *data, datum_process_proc procedure);
void compress_data(datum_globals *data);
void import_data(datum_globals *data, const void *buffer, int32_t count);
void *get_datum_globals(datum_globals *data);
uint32_t checksum_datum_array(const datum_globals *data);

// Snapshots of every array in use, at `offset` in a tag's data.
bool save_cached_data(int32_t tag_index, int32_t offset);
bool load_cached_data(int32_t tag_index, int32_t offset);
