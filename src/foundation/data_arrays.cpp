// data_arrays: the two kinds of fixed-capacity record tables.
//
// Both kinds share one set of slot rules, written once below over a small
// view of either header (slot_table): the free-slot search from the
// first-free index, the identifier counter, and the bookkeeping of `count`,
// `total_count` and the first-free index when a slot is taken or freed.
//
// Lookups check the slot against the capacity before touching a record; a
// slot outside the array or NONE is reported and yields none. Deleting a
// slot that is already free is reported and changes nothing, so the counts
// never drift from the slots actually in use.
//
// A cached-data snapshot stores each array's 40-byte header field by field
// in the machine order of the format's x86 origin (least significant byte
// first), with zeros where the two block pointers sat; the records and the
// globals follow as bytes.
#include "data_arrays.h"

#include <cstring>

#include "errors.h"
#include "tag_files.h"

// As the assertion texts name it.
#ifndef SLOT_IS_USED
#define SLOT_IS_USED(header) ((header)->identifier != 0)
#endif

data_arrays_global_data data_arrays_globals;

namespace
{

constexpr int16_t next_identifier_after(int16_t identifier)
{
	uint16_t value = uint16_t(identifier);
	return int16_t(value == 0xffff ? 0x8000 : value + 1);
}
static_assert(next_identifier_after(-1) == FIRST_DATUM_IDENTIFIER);
static_assert(next_identifier_after(FIRST_DATUM_IDENTIFIER) == -32767);

// The fields both kinds keep, by reference into the real header.
struct slot_table
{
	int16_t maximum_count;
	int16_t size;
	int16_t &first_free_index;
	int16_t &count;
	int16_t &total_count;
	int16_t &next_identifier;
	char *records;

	datum_header *header(int16_t index) const { return reinterpret_cast<datum_header *>(records + int32_t(index) * size); }
	bool used(int16_t index) const { return header(index)->identifier != 0; }
};

slot_table table_of(data_array *data)
{
	return {data->maximum_count, data->size, data->first_free_absolute_index, data->count, data->total_count,
		data->next_identifier, static_cast<char *>(data->data)};
}

slot_table table_of(datum_globals *data)
{
	return {data->maximum_count, data->size, data->first_free_index, data->count, data->total_count,
		data->next_identifier, static_cast<char *>(data->data)};
}

// Frees the slots below `limit`: the whole table, or only up to its count
// where every slot from the count on is known to be free already.
void table_empty(const slot_table &table, int16_t limit)
{
	for (int16_t index = 0; index < limit; ++index) table.header(index)->identifier = 0;
	table.first_free_index = 0;
	table.count = 0;
	table.total_count = 0;
	table.next_identifier = FIRST_DATUM_IDENTIFIER;
}

// The lowest free slot from the first-free index on, cleared and given the
// next identifier; NONE when the table is full.
int16_t table_new(const slot_table &table)
{
	int16_t index = table.first_free_index;
	while (index < table.maximum_count && table.used(index)) ++index;
	if (index >= table.maximum_count) return NONE;

	datum_header *header = table.header(index);
	memset(header, 0, size_t(table.size));
	header->identifier = table.next_identifier;
	table.next_identifier = next_identifier_after(table.next_identifier);
	table.total_count += 1;
	table.first_free_index = int16_t(index + 1);
	if (index >= table.count) table.count = int16_t(index + 1);
	return index;
}

void table_delete(const slot_table &table, int16_t index)
{
	table.header(index)->identifier = 0;
	if (index < table.first_free_index) table.first_free_index = index;
	table.total_count -= 1;
	if (index == table.count - 1)
	{
		while (table.count > 0 && !table.used(int16_t(table.count - 1))) table.count -= 1;
	}
}

// Moves the records in use to the front in slot order; false when the
// scratch block cannot be had.
bool table_compress(const slot_table &table)
{
	size_t record_size = size_t(table.size);
	char *scratch = static_cast<char *>(new_pointer(size_t(table.count > 0 ? table.count : 1) * record_size));
	if (!scratch) return false;

	int16_t used = 0;
	for (int16_t index = 0; index < table.count; ++index)
	{
		if (table.used(index)) memcpy(scratch + size_t(used++) * record_size, table.header(index), record_size);
	}
	memcpy(table.records, scratch, size_t(used) * record_size);
	// The slots from the count on are free already.
	memset(table.records + size_t(used) * record_size, 0, size_t(table.count - used) * record_size);
	dispose_pointer(scratch);

	table.count = used;
	table.total_count = used;
	table.first_free_index = used;
	return true;
}

// ---------------------------------------------------------------- data_array checks

bool data_array_is_sound(const data_array *data)
{
	return data && data->data && data->signature == DATA_ARRAY_SIGNATURE && data->maximum_count >= 0 && data->size > 0
		&& data->count >= 0 && data->count <= data->maximum_count && data->first_free_absolute_index >= 0
		&& data->first_free_absolute_index <= data->maximum_count && data->total_count >= 0
		&& data->total_count <= data->count;
}

// data_verify and, for every operation but the life cycle, the valid flag.
bool data_check(const data_array *data)
{
	if (!data_verify(data)) return false;
	vael_assert(data->valid);
	return true;
}

// The slot a handle names, reported when it lies outside the array.
bool data_handle_in_range(const data_array *data, int32_t handle, int16_t *absolute_index_out)
{
	if (handle == NONE) return false;
	int32_t absolute_index = DATUM_INDEX_TO_ABSOLUTE_INDEX(handle);
	vassert(absolute_index>=0 && absolute_index<data->maximum_count,
		csprintf(temporary, "%s index #%d (0x%x) not in [0,#%d)", data->name, int(absolute_index), unsigned(handle), int(data->maximum_count)));
	if (absolute_index < 0 || absolute_index >= data->maximum_count) return false;
	*absolute_index_out = int16_t(absolute_index);
	return true;
}

// ---------------------------------------------------------------- datum_globals checks

bool datum_globals_is_sound(const datum_globals *data)
{
	return data->data && data->count!=NONE && data->first_free_index<=data->maximum_count && data->first_free_index>=0
		&& data->maximum_count>=0 && data->count<=data->maximum_count && data->total_count<=data->count;
}

// The checks of new_datum, reported for every operation that walks the slots.
bool datum_globals_check(const datum_globals *data)
{
	vassert(data->data && data->count!=NONE && data->first_free_index<=data->maximum_count && data->first_free_index>=0 && data->maximum_count>=0 && data->count<=data->maximum_count && data->total_count<=data->count,
		csprintf(temporary, "%s data array @%p is bad", data->name, static_cast<const void *>(data)));
	return datum_globals_is_sound(data);
}

// The slot of a lookup, reported when the array has no records or no map, or
// when the index lies outside it.
bool datum_index_in_range(const datum_globals *data, int16_t index)
{
	vassert(data->data && data->count!=NONE,
		csprintf(temporary, "%s data not allocated (0x%x) or count==NONE (%d)", data->name,
			unsigned(reinterpret_cast<uintptr_t>(data->data)), int(data->count)));
	if (!data->data || data->count == NONE) return false;
	vassert(index>=0 && index<data->maximum_count,
		csprintf(temporary, "%s_index #%d not in [0,#%d)", data->name, int(index), int(data->maximum_count)));
	return index >= 0 && index < data->maximum_count;
}

} // namespace

// ---------------------------------------------------------------- data_array

data_array *data_new(const char *name, int16_t maximum_count, int16_t size)
{
	if (maximum_count < 0 || size < int16_t(sizeof(datum_header))) return nullptr;
	size_t block_size = sizeof(data_array) + size_t(maximum_count) * size_t(size);
	// Zeroed, so that every slot from the count on is free from the start and
	// emptying the array need walk only the slots below its count.
	data_array *data = static_cast<data_array *>(new_pointer_z(block_size));
	if (!data) return nullptr;

	memset(data, 0, sizeof(*data));
	data->name = name;
	data->maximum_count = maximum_count;
	data->size = size;
	data->signature = DATA_ARRAY_SIGNATURE;
	data->data = data + 1;
	return data;
}

void data_make_valid(data_array *data)
{
	if (!data_verify(data)) return;
	data->valid = true;
	data_delete_all(data);
}

void data_make_invalid(data_array *data)
{
	if (!data_verify(data)) return;
	data->valid = false;
}

void data_dispose(data_array *data)
{
	if (!data_verify(data)) return;
	memset(data, 0, sizeof(*data));
	dispose_pointer(data);
}

void data_delete_all(data_array *data)
{
	if (!data_check(data)) return;
	table_empty(table_of(data), data->count);
}

int32_t datum_new(data_array *data)
{
	if (!data_check(data)) return NONE;
	int16_t absolute_index = table_new(table_of(data));
	if (absolute_index == NONE) return NONE;
	return BUILD_DATUM_INDEX(table_of(data).header(absolute_index)->identifier, absolute_index);
}

void *datum_try_and_get(data_array *data, int32_t handle)
{
	if (!data_check(data)) return nullptr;
	int16_t absolute_index;
	if (!data_handle_in_range(data, handle, &absolute_index)) return nullptr;

	datum_header *header = table_of(data).header(absolute_index);
	if (!header->identifier) return nullptr;
	// A bare slot number is not compared with the identifier.
	if (uint32_t(handle) >= 0x10000u && header->identifier != DATUM_INDEX_TO_IDENTIFIER(handle)) return nullptr;
	return header;
}

void *datum_get(data_array *data, int32_t handle)
{
	void *header = datum_try_and_get(data, handle);
	if (data_array_is_sound(data))
	{
		vassert(header, csprintf(temporary, "%s index #%d (0x%x) (%p.#%d) is unused or changed", data->name,
			int(DATUM_INDEX_TO_ABSOLUTE_INDEX(handle)), unsigned(handle), data->data, int(DATUM_INDEX_TO_IDENTIFIER(handle))));
	}
	return header;
}

void datum_delete(data_array *data, int32_t handle)
{
	if (!datum_get(data, handle)) return;
	table_delete(table_of(data), DATUM_INDEX_TO_ABSOLUTE_INDEX(handle));
}

void data_process_extant(data_array *data, data_process_proc procedure)
{
	if (!data_check(data)) return;
	// `count` is read again after each call: the procedure may delete.
	for (int16_t absolute_index = 0; absolute_index < data->count && absolute_index < data->maximum_count; ++absolute_index)
	{
		datum_header *header = table_of(data).header(absolute_index);
		if (header->identifier) procedure(BUILD_DATUM_INDEX(header->identifier, absolute_index));
	}
}

void data_compress(data_array *data)
{
	if (!data_check(data)) return;
	table_compress(table_of(data));
}

void data_sort(data_array *data, data_compare_proc compare)
{
	if (!data_check(data)) return;
	if (data->total_count < data->count && !table_compress(table_of(data))) return;
	qsort_private(data->data, size_t(data->total_count), size_t(data->size), compare);
}

void data_import(data_array *data, const void *buffer, int32_t count)
{
	if (!data_check(data)) return;
	const char *source = static_cast<const char *>(buffer);
	for (int32_t n = 0; n < count; ++n)
	{
		int32_t handle = datum_new(data);
		if (handle == NONE) break;
		datum_header *header = table_of(data).header(DATUM_INDEX_TO_ABSOLUTE_INDEX(handle));
		int16_t given = header->identifier;
		memcpy(header, source + size_t(n) * size_t(data->size), size_t(data->size));
		// A stored record marked free would leave a counted slot looking free.
		if (!header->identifier) header->identifier = given;
	}
}

bool data_verify(const data_array *data)
{
	if (data_array_is_sound(data)) return true;
	vhalt_message(csprintf(temporary, "%s data array @%p is bad or not allocated",
		data && data->signature == DATA_ARRAY_SIGNATURE && data->name ? data->name : "<missing>", static_cast<const void *>(data)));
	return false;
}

// ---------------------------------------------------------------- datum_globals

void initialize_data(datum_globals *data)
{
	data->name[sizeof(data->name) - 1] = 0;
	vael_assert(strlen(data->name)<DATUM_NAME_LENGTH);
	data->name[DATUM_NAME_LENGTH - 1] = 0;

	if (data->maximum_count < 0 || data->size < int16_t(sizeof(datum_header)) || data->globals_size < 0)
	{
		vhalt_message(csprintf(temporary, "%s data array @%p is bad", data->name, static_cast<void *>(data)));
		return;
	}

	int32_t data_size = int32_t(data->maximum_count) * data->size;
	data->data = new_pointer(size_t(data_size > 0 ? data_size : 1));
	if (!data->data)
	{
		error_message(_error_out_of_memory, VAEL_HERE, "couldn't allocate #%d bytes for %s data array.", int(data_size), data->name);
		return;
	}
	memset(data->data, 0, size_t(data_size));

	data->globals = nullptr;
	if (data->globals_size > 0)
	{
		data->globals = new_pointer(size_t(data->globals_size));
		if (!data->globals)
		{
			error_message(_error_out_of_memory, VAEL_HERE, "couldn't allocate #%d bytes for %s globals.", int(data->globals_size), data->name);
			return;
		}
		memset(data->globals, 0, size_t(data->globals_size));
	}

	data->count = NONE;
	data->first_free_index = 0;
	data->total_count = 0;
	data->next_identifier = FIRST_DATUM_IDENTIFIER;
	data_arrays_globals.cached_globals_count = 0;
}

namespace
{

void cached_globals_remove(datum_globals *data)
{
	data_arrays_global_data &globals = data_arrays_globals;
	int16_t kept = 0;
	for (int16_t n = 0; n < globals.cached_globals_count; ++n)
	{
		if (globals.cached_globals[n] != data) globals.cached_globals[kept++] = globals.cached_globals[n];
	}
	globals.cached_globals_count = kept;
}

} // namespace

void initialize_data_for_new_map(datum_globals *data)
{
	vael_assert(data->data && data->count==NONE);
	if (!data->data) return;
	// An array still in use is not listed twice.
	if (data->count != NONE) cached_globals_remove(data);

	// The count of an array with no map is lost (NONE): every slot is freed.
	table_empty(table_of(data), data->maximum_count);

	int16_t &cached_globals_count = data_arrays_globals.cached_globals_count;
	vael_assert(cached_globals_count<MAXIMUM_NUMBER_OF_CACHED_GLOBALS);
	if (cached_globals_count < MAXIMUM_NUMBER_OF_CACHED_GLOBALS) data_arrays_globals.cached_globals[cached_globals_count++] = data;
}

void dispose_data_from_old_map(datum_globals *data)
{
	data->count = NONE;
	cached_globals_remove(data);
}

void resurrect_data_from_old_map(datum_globals *data)
{
	if (!data->data) return;
	int16_t count = data->maximum_count;
	while (count > 0 && !table_of(data).used(int16_t(count - 1))) --count;
	data->count = count;
}

void delete_all_data(datum_globals *data)
{
	dispose_data_from_old_map(data);
	initialize_data_for_new_map(data);
}

int16_t new_datum(datum_globals *data)
{
	if (!datum_globals_check(data)) return NONE;
	return table_new(table_of(data));
}

void *try_and_get_datum(datum_globals *data, int16_t index)
{
	if (!datum_index_in_range(data, index)) return nullptr;
	datum_header *header = table_of(data).header(index);
	return header->identifier ? header : nullptr;
}

void *get_datum(datum_globals *data, int16_t index)
{
	if (!datum_index_in_range(data, index)) return nullptr;
	datum_header *header = table_of(data).header(index);
	vassert(SLOT_IS_USED(header), csprintf(temporary, "%s_index #%d (%p.#%d) is unused", data->name, int(index), data->data, int(index)));
	return header;
}

void *get_datum_by_identifier(datum_globals *data, int16_t index, int16_t identifier)
{
	if (index == NONE) return nullptr;
	datum_header *header = static_cast<datum_header *>(try_and_get_datum(data, index));
	return header && header->identifier == identifier ? header : nullptr;
}

void delete_datum(datum_globals *data, int16_t index)
{
	if (!datum_index_in_range(data, index)) return;
	slot_table table = table_of(data);
	vassert(table.used(index), csprintf(temporary, "%s_index #%d (%p.#%d) is unused", data->name, int(index), data->data, int(index)));
	if (!table.used(index)) return;
	table_delete(table, index);
}

void set_datum_identifier(datum_globals *data, int16_t index, int16_t identifier)
{
	if (!identifier) return;
	datum_header *header = static_cast<datum_header *>(try_and_get_datum(data, index));
	if (!header) return;

	// Every slot in use is looked at (a map's markers make hundreds of
	// records this way, and every new object comes here): a bare walk of
	// the identifiers, four slots a step while four are left, then one by
	// one from the step that matched (or the last few); the slot is
	// compared only on a match.
	const slot_table table = table_of(data);
	const int16_t count = data->count;
	const ptrdiff_t size = table.size;
	auto identifier_at = [](const char *slot) {
		int16_t held;
		memcpy(&held, slot, sizeof(held));
		return held;
	};
	auto holder = [&](int16_t wanted) {
		const char *slot = table.records;
		int32_t left = count;
		for (; left >= 4; left -= 4, slot += 4 * size)
		{
			if (identifier_at(slot) == wanted || identifier_at(slot + size) == wanted || identifier_at(slot + 2 * size) == wanted ||
				identifier_at(slot + 3 * size) == wanted)
				break;
		}
		for (; left > 0; --left, slot += size)
		{
			if (identifier_at(slot) != wanted) continue;
			const int16_t other = int16_t((slot - table.records) / size);
			if (other != index) return other;
		}
		return int16_t(NONE);
	};
	const int16_t other = holder(identifier);
	if (other == NONE)
	{
		header->identifier = identifier;
		return;
	}
	vpause(csprintf(temporary, "%s index #%d already has identifier #%d (can't change #%d)", data->name, int(other), int(identifier),
		int(index)));
	// The counter's identifier is used up here as by new_datum, so that the
	// next new record does not share it; one another record was given
	// explicitly is passed over (fewer records than identifiers: one is free).
	for (int32_t tries = 0; tries < 0x8000; ++tries)
	{
		const int16_t drawn = data->next_identifier;
		data->next_identifier = next_identifier_after(drawn);
		if (holder(drawn) == NONE)
		{
			header->identifier = drawn;
			return;
		}
	}
}

void process_extant_data(datum_globals *data, datum_process_proc procedure)
{
	if (!datum_globals_check(data)) return;
	// `count` is read again after each call: the procedure may delete.
	for (int16_t index = 0; index < data->count && index < data->maximum_count; ++index)
	{
		if (table_of(data).used(index)) procedure(index);
	}
}

void compress_data(datum_globals *data)
{
	if (!datum_globals_check(data)) return;
	table_compress(table_of(data));
}

void import_data(datum_globals *data, const void *buffer, int32_t count)
{
	const char *source = static_cast<const char *>(buffer);
	for (int32_t n = 0; n < count; ++n)
	{
		int16_t index = new_datum(data);
		if (index == NONE) break;
		datum_header *header = table_of(data).header(index);
		int16_t given = header->identifier;
		memcpy(header, source + size_t(n) * size_t(data->size), size_t(data->size));
		int16_t stored = header->identifier;
		header->identifier = given;
		// A record stored without an identifier keeps the counter's, unless
		// one imported before it was stored with that very identifier.
		set_datum_identifier(data, index, stored ? stored : given);
	}
}

void *get_datum_globals(datum_globals *data)
{
	vassert(data->globals, csprintf(temporary, "%s data has no globals, genius", data->name));
	return data->globals;
}

uint32_t checksum_datum_array(const datum_globals *data)
{
	// The checksum of no bytes.
	if (!data->data || data->count <= 0) return 0;
	return calculate_data_crc(data->data, int32_t(data->count) * data->size);
}

// ---------------------------------------------------------------- cached data

namespace
{

void store_le16(uint8_t *p, int16_t value)
{
	p[0] = uint8_t(uint16_t(value));
	p[1] = uint8_t(uint16_t(value) >> 8);
}

int16_t load_le16(const uint8_t *p)
{
	return int16_t(uint16_t(p[0] | (p[1] << 8)));
}

// name, seven 16-bit fields, and the places of the two block pointers
enum { STORED_NAME_SIZE = DATUM_NAME_LENGTH + 2, STORED_FIELDS_OFFSET = STORED_NAME_SIZE, STORED_FIELD_COUNT = 7 };
static_assert(STORED_NAME_SIZE + 2 * STORED_FIELD_COUNT + 2 * 4 == DATUM_GLOBALS_RECORD_SIZE);

void encode_datum_globals(const datum_globals *data, uint8_t *record)
{
	memset(record, 0, DATUM_GLOBALS_RECORD_SIZE);
	memcpy(record, data->name, STORED_NAME_SIZE);
	const int16_t fields[STORED_FIELD_COUNT] = {data->maximum_count, data->size, data->globals_size, data->first_free_index,
		data->count, data->total_count, data->next_identifier};
	for (int n = 0; n < STORED_FIELD_COUNT; ++n) store_le16(record + STORED_FIELDS_OFFSET + 2 * n, fields[n]);
}

} // namespace

bool save_cached_data(int32_t tag_index, int32_t offset)
{
	for (int16_t n = 0; n < data_arrays_globals.cached_globals_count; ++n)
	{
		const datum_globals *data = data_arrays_globals.cached_globals[n];
		uint8_t record[DATUM_GLOBALS_RECORD_SIZE];
		encode_datum_globals(data, record);
		if (!tag_file_write(&tag_index, offset, DATUM_GLOBALS_RECORD_SIZE, record))
		{
			error_message(_error_file_system_write, VAEL_HERE, "Unable to write the datum globals header");
			return false;
		}
		offset += DATUM_GLOBALS_RECORD_SIZE;

		int32_t data_size = int32_t(data->maximum_count) * data->size;
		if (!tag_file_write(&tag_index, offset, data_size, data->data))
		{
			error_message(_error_file_system_write, VAEL_HERE, "Unable to write the datum data");
			return false;
		}
		offset += data_size;

		if (data->globals_size > 0)
		{
			if (!tag_file_write(&tag_index, offset, data->globals_size, data->globals))
			{
				error_message(_error_file_system_write, VAEL_HERE, "Unable to write the datum globals");
				return false;
			}
			offset += data->globals_size;
		}
	}
	return true;
}

bool load_cached_data(int32_t tag_index, int32_t offset)
{
	for (int16_t n = 0; n < data_arrays_globals.cached_globals_count; ++n)
	{
		datum_globals *data = data_arrays_globals.cached_globals[n];
		uint8_t record[DATUM_GLOBALS_RECORD_SIZE];
		if (!tag_file_read(tag_index, offset, DATUM_GLOBALS_RECORD_SIZE, record))
		{
			error_message(_error_file_system_read, VAEL_HERE, "Unable to read the datum globals header");
			return false;
		}
		offset += DATUM_GLOBALS_RECORD_SIZE;

		// The array keeps its own capacity and blocks; a stored header that
		// does not describe it, or whose counts are out of range, is refused.
		int16_t fields[STORED_FIELD_COUNT];
		for (int f = 0; f < STORED_FIELD_COUNT; ++f) fields[f] = load_le16(record + STORED_FIELDS_OFFSET + 2 * f);
		datum_globals stored = *data;
		stored.first_free_index = fields[3];
		stored.count = fields[4];
		stored.total_count = fields[5];
		stored.next_identifier = fields[6];
		if (fields[0] != data->maximum_count || fields[1] != data->size || fields[2] != data->globals_size
			|| !datum_globals_is_sound(&stored) || stored.total_count < 0)
		{
			error_message(_error_file_system_read, VAEL_HERE, "Unable to read the datum globals header");
			return false;
		}

		int32_t data_size = int32_t(data->maximum_count) * data->size;
		if (!tag_file_read(tag_index, offset, data_size, data->data))
		{
			error_message(_error_file_system_read, VAEL_HERE, "Unable to read the datum data");
			return false;
		}
		offset += data_size;

		if (data->globals_size > 0)
		{
			if (!tag_file_read(tag_index, offset, data->globals_size, data->globals))
			{
				error_message(_error_file_system_read, VAEL_HERE, "Unable to read the datum globals");
				return false;
			}
			offset += data->globals_size;
		}

		data->first_free_index = stored.first_free_index;
		data->count = stored.count;
		data->total_count = stored.total_count;
		data->next_identifier = stored.next_identifier;
	}
	return true;
}
