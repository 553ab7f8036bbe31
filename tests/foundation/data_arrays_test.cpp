/*
 * Tests the two kinds of slot array and the snapshots made of one of them. A data_array is
 * addressed by 32-bit handles that join an identifier to a slot, so a handle to a deleted record
 * can be told from a live one. A datum_globals is addressed by a 16-bit slot index, holds records
 * only between the set-up and disposal of a map, and appears in a shared ordered list while in
 * use. Misuse is reported in the log and the call returns, so many cases check both the result and
 * the message. The last tests write the listed arrays into a tag and read them back, which depends
 * on the order of that list.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core_test_support.h"
#include "cseries.h"
#include "data_arrays.h"
#include "definitions_test_support.h"

namespace
{

// A record starts with its identifier, which the array itself writes; 0 there marks a free slot.
struct thing
{
	int16_t identifier;
	int16_t value;
	int32_t payload;
};

// Identifiers are stored signed, so 0x8000 becomes -32768. The cast keeps the expected values
// readable in hexadecimal.
constexpr int16_t id(uint16_t value) { return int16_t(value); }

class data_array_test : public logged_test
{
protected:
	void SetUp() override
	{
		logged_test::SetUp();
		data = data_new("things", 4, sizeof(thing));
		ASSERT_NE(data, nullptr);
		// A new array has to be marked valid before use; allocating from one that is not marked is
		// reported.
		data_make_valid(data);
	}

	void TearDown() override
	{
		data_dispose(data);
		logged_test::TearDown();
	}

	// Uses the lookup that yields null for a stale handle, so tests can also call it to prove that
	// a record is gone.
	thing *get(int32_t handle) { return static_cast<thing *>(datum_try_and_get(data, handle)); }

	data_array *data = nullptr;
};

} // namespace

// ---------------------------------------------------------------- data_array

TEST_F(data_array_test, slots_and_identifiers_are_handed_out_in_order)
{
	int32_t first = datum_new(data);
	int32_t second = datum_new(data);
	// The identifier forms the upper 16 bits and the slot the lower 16, so the first handle is
	// 0x80000000.
	EXPECT_EQ(first, BUILD_DATUM_INDEX(id(0x8000), 0));
	EXPECT_EQ(second, BUILD_DATUM_INDEX(id(0x8001), 1));
	EXPECT_LT(first, 0); // a live handle is negative

	get(first)->value = 7;
	// Freeing slot 0 makes it the first choice again, before the unused slot 2, but the identifier
	// goes on to 0x8002. That is what makes the old handle stale.
	datum_delete(data, first);
	int32_t third = datum_new(data);
	EXPECT_EQ(third, BUILD_DATUM_INDEX(id(0x8002), 0));
	EXPECT_EQ(get(third)->value, 0); // new records are cleared
	// count reaches to the last slot in use and total_count counts the live records. They are
	// equal here because there is no hole.
	EXPECT_EQ(data->count, 2);
	EXPECT_EQ(data->total_count, 2);

	// Emptying restarts the identifiers.
	data_delete_all(data);
	EXPECT_EQ(datum_new(data), BUILD_DATUM_INDEX(id(0x8000), 0));
}

TEST_F(data_array_test, identifiers_wrap_after_32768_allocations)
{
	int32_t handle = NONE;
	// Each round takes slot 0 again and uses up one identifier. The 32768 values from 0x8000 to
	// 0xffff are then spent, and the next returns to 0x8000 and never to 0, which would mark a
	// free slot.
	for (int n = 0; n < 32768; ++n)
	{
		handle = datum_new(data);
		datum_delete(data, handle);
	}
	EXPECT_EQ(DATUM_INDEX_TO_IDENTIFIER(handle), id(0xffff));
	EXPECT_EQ(datum_new(data), BUILD_DATUM_INDEX(id(0x8000), 0));
}

TEST_F(data_array_test, count_shrinks_past_free_slots_at_the_end)
{
	int32_t handles[3];
	for (int32_t &handle : handles) handle = datum_new(data);
	// Deleting in the middle leaves a hole: count stays at 3, while the first free slot drops to
	// 1.
	datum_delete(data, handles[1]);
	EXPECT_EQ(data->count, 3);
	EXPECT_EQ(data->first_free_absolute_index, 1);
	datum_delete(data, handles[2]);
	// With slot 2 gone the end of the array moves back over the hole in slot 1 as well, down to
	// slot 0.
	EXPECT_EQ(data->count, 1);
	datum_delete(data, handles[0]);
	EXPECT_EQ(data->count, 0);
	EXPECT_EQ(data->total_count, 0);
}

TEST_F(data_array_test, lookups_tell_stale_handles_and_bare_slots)
{
	// Both handles name slot 0, but with identifiers 0x8000 and 0x8001, so only the identifier can
	// tell them apart.
	int32_t stale = datum_new(data);
	datum_delete(data, stale);
	int32_t live = datum_new(data);
	ASSERT_EQ(DATUM_INDEX_TO_ABSOLUTE_INDEX(stale), DATUM_INDEX_TO_ABSOLUTE_INDEX(live));

	EXPECT_EQ(datum_try_and_get(data, stale), nullptr);
	EXPECT_NE(datum_try_and_get(data, live), nullptr);
	// A handle whose identifier half is 0 skips the identifier check and finds whatever record is
	// in the slot.
	EXPECT_EQ(datum_try_and_get(data, 0), datum_try_and_get(data, live)); // a bare slot number
	EXPECT_EQ(datum_try_and_get(data, 1), nullptr); // a free slot
	EXPECT_EQ(datum_try_and_get(data, NONE), nullptr);
	// The trying lookup stays silent on each of these misses; datum_get below reports the same
	// stale handle.
	EXPECT_EQ(log_after_first_entry(), "");

	// A stale delete is reported and changes nothing.
	EXPECT_EQ(datum_get(data, stale), nullptr);
	datum_delete(data, stale);
	EXPECT_EQ(data->total_count, 1);
	EXPECT_NE(get(live), nullptr);
	EXPECT_NE(log_text().find("vassert: things index #0 (0x"), std::string::npos);
	EXPECT_NE(log_text().find("is unused or changed - header"), std::string::npos);
}

TEST_F(data_array_test, slots_outside_the_array_are_reported_and_yield_none)
{
	datum_new(data);
	// Slot 4 is the first one past the end. The last handle has a slot half of 0xfff0, which is
	// negative as a signed 16-bit number.
	const int32_t outside[] = {4, 100, 0xffff, BUILD_DATUM_INDEX(id(0x8000), 4), BUILD_DATUM_INDEX(id(0x8000), id(0xfff0))};
	for (int32_t handle : outside)
	{
		EXPECT_EQ(datum_try_and_get(data, handle), nullptr) << handle;
		EXPECT_EQ(datum_get(data, handle), nullptr) << handle;
		// The bad deletes must leave the one live record alone, as the total below confirms.
		datum_delete(data, handle);
	}
	EXPECT_EQ(data->total_count, 1);
	EXPECT_NE(log_text().find("things index #100 (0x64) not in [0,#4) - absolute_index>=0 && absolute_index<data->maximum_count"), std::string::npos);

	// NONE has every bit set, so the message shows it as 0xffffffff.
	EXPECT_EQ(datum_get(data, NONE), nullptr);
	EXPECT_NE(log_text().find("(0xffffffff)"), std::string::npos);
}

TEST_F(data_array_test, a_full_array_yields_none_and_changes_nothing)
{
	for (int n = 0; n < 4; ++n) EXPECT_NE(datum_new(data), NONE);
	// A failed allocation must not use up an identifier, so the counter is compared before and
	// after.
	int16_t next_identifier = data->next_identifier;
	EXPECT_EQ(datum_new(data), NONE);
	EXPECT_EQ(data->next_identifier, next_identifier);
	EXPECT_EQ(data->count, 4);
	EXPECT_EQ(data->total_count, 4);
}

namespace
{
// The callback receives only a handle, so the array and the list of visits are kept here and set
// before each walk.
data_array *process_array;
std::vector<int32_t> processed;
void delete_each_processed(int32_t handle)
{
	processed.push_back(handle);
	// Deletes the record being visited, which changes count while the walk is under way.
	datum_delete(process_array, handle);
}
int compare_values(const void *a, const void *b)
{
	// 16-bit values widen to int before the subtraction, so it cannot overflow.
	return static_cast<const thing *>(a)->value - static_cast<const thing *>(b)->value;
}
} // namespace

TEST_F(data_array_test, process_extant_visits_in_slot_order_and_may_delete)
{
	int32_t handles[3];
	for (int32_t &handle : handles) handle = datum_new(data);
	datum_delete(data, handles[1]);

	process_array = data;
	processed.clear();
	data_process_extant(data, delete_each_processed);
	// The hole in slot 1 is skipped, and deleting slot 0 on the first visit does not keep slot 2
	// from being reached.
	EXPECT_EQ(processed, (std::vector<int32_t>{handles[0], handles[2]}));
	EXPECT_EQ(data->count, 0);
}

TEST_F(data_array_test, sort_compresses_holes_first)
{
	int16_t values[] = {30, 99, 10, 20};
	int32_t handles[4];
	for (int n = 0; n < 4; ++n)
	{
		handles[n] = datum_new(data);
		get(handles[n])->value = values[n];
	}
	// Leaves 30, a hole, 10 and 20. The hole has to be closed first, as the sort works on an
	// unbroken run of records.
	datum_delete(data, handles[1]);

	data_sort(data, compare_values);
	EXPECT_EQ(data->count, 3);
	EXPECT_EQ(data->total_count, 3);
	EXPECT_EQ(data->first_free_absolute_index, 3);
	const thing *records = static_cast<const thing *>(data->data);
	EXPECT_EQ(records[0].value, 10);
	EXPECT_EQ(records[1].value, 20);
	EXPECT_EQ(records[2].value, 30);
	// The slot vacated at the end is marked free, so lookups do not find a leftover copy there.
	EXPECT_EQ(records[3].identifier, 0);
	// Identifiers travel with their records, so the old handles are stale.
	EXPECT_EQ(records[0].identifier, DATUM_INDEX_TO_IDENTIFIER(handles[2]));
	// The old handle names slot 2, where the record with value 30 now stands under another
	// identifier.
	EXPECT_EQ(get(handles[2]), nullptr);
	// Joining the same identifier to the new slot finds the record again, so code that keeps
	// handles must rebuild them after a sort.
	EXPECT_EQ(get(BUILD_DATUM_INDEX(DATUM_INDEX_TO_IDENTIFIER(handles[2]), 0))->value, 10);
}

TEST_F(data_array_test, import_keeps_stored_identifiers_and_drops_the_overflow)
{
	// Five records for four slots: the third is stored with identifier 0 and the fifth has no
	// place.
	thing stored[5] = {{id(0x9000), 1, 0}, {id(0x9001), 2, 0}, {0, 3, 0}, {id(0x9003), 4, 0}, {id(0x9004), 5, 0}};
	data_import(data, stored, 5);
	EXPECT_EQ(data->total_count, 4);
	// The stored identifier is kept, so a handle built from it finds the record in the same slot.
	EXPECT_EQ(get(BUILD_DATUM_INDEX(id(0x9001), 1))->value, 2);
	// A stored record marked free keeps the identifier it was given.
	const thing *third = get(2);
	ASSERT_NE(third, nullptr);
	EXPECT_NE(third->identifier, 0);
	EXPECT_EQ(third->value, 3);
}

TEST_F(data_array_test, a_damaged_array_is_reported_and_left_alone)
{
	data->count = 9; // beyond the capacity
	EXPECT_FALSE(data_verify(data));
	EXPECT_EQ(datum_new(data), NONE);
	EXPECT_EQ(datum_try_and_get(data, 0), nullptr);
	EXPECT_NE(log_text().find("halt: things data array @"), std::string::npos);
	EXPECT_NE(log_text().find("is bad or not allocated"), std::string::npos);
	// Puts the array back in order, so that the checks below and the tear-down work on a sound
	// one.
	data->count = 0;

	EXPECT_FALSE(data_verify(nullptr));
	EXPECT_NE(log_text().find("<missing> data array @"), std::string::npos);

	data_make_invalid(data);
	// A missing valid mark is only reported, and the allocation still succeeds, unlike the damaged
	// count above.
	EXPECT_NE(datum_new(data), NONE);
	EXPECT_NE(log_text().find("assert: data->valid"), std::string::npos);
}

// ---------------------------------------------------------------- datum_globals

namespace
{

// Four bytes with the identifier first, as in the other kind of array; the snapshot test relies on
// that size.
struct unit
{
	int16_t identifier;
	int16_t health;
};

// A block kept once for the whole array beside its records, for values that belong to no single
// record.
struct unit_globals
{
	int32_t ticks;
};

class datum_globals_test : public logged_test
{
protected:
	void SetUp() override
	{
		logged_test::SetUp();
		// Name, capacity, record size and size of the globals block are given here. The array for
		// marks has no globals block, so asking for it is a fault.
		units = datum_globals{"units", 4, sizeof(unit), sizeof(unit_globals), 0, 0, 0, 0, nullptr, nullptr};
		marks = datum_globals{"marks", 2, sizeof(unit), 0, 0, 0, 0, 0, nullptr, nullptr};
		// This prepares the arrays but starts no map: count is NONE until
		// initialize_data_for_new_map is called.
		initialize_data(&units);
		initialize_data(&marks);
	}

	void TearDown() override
	{
		// Disposing of the map takes an array out of use but keeps its memory, so the blocks are
		// released separately. It is also called for arrays that the test never put in use.
		dispose_data_from_old_map(&units);
		dispose_data_from_old_map(&marks);
		dispose_pointer(units.data);
		dispose_pointer(units.globals);
		dispose_pointer(marks.data);
		logged_test::TearDown();
	}

	std::vector<datum_globals *> in_use() const
	{
		// Copies the entries in use from the shared list, so a test can compare their exact order.
		return {data_arrays_globals.cached_globals, data_arrays_globals.cached_globals + data_arrays_globals.cached_globals_count};
	}

	datum_globals units;
	datum_globals marks;
};

} // namespace

TEST_F(datum_globals_test, map_life_cycle_keeps_the_list_in_order)
{
	// NONE means no map, which differs from 0, an array in use without records.
	EXPECT_EQ(units.count, NONE);
	EXPECT_EQ(new_datum(&units), NONE); // no map yet
	EXPECT_NE(log_text().find("units data array @"), std::string::npos);

	initialize_data_for_new_map(&units);
	initialize_data_for_new_map(&marks);
	EXPECT_EQ(in_use(), (std::vector<datum_globals *>{&units, &marks}));
	EXPECT_EQ(new_datum(&units), 0);
	EXPECT_EQ(static_cast<unit *>(get_datum(&units, 0))->identifier, id(0x8000));

	// Emptying moves the array to the end of the list.
	delete_all_data(&units);
	EXPECT_EQ(in_use(), (std::vector<datum_globals *>{&marks, &units}));
	EXPECT_EQ(units.count, 0);
	// The emptied array starts again with slot 0 and identifier 0x8000.
	EXPECT_EQ(new_datum(&units), 0);
	EXPECT_EQ(static_cast<unit *>(get_datum(&units, 0))->identifier, id(0x8000));

	dispose_data_from_old_map(&marks);
	EXPECT_EQ(in_use(), (std::vector<datum_globals *>{&units}));
	EXPECT_EQ(marks.count, NONE);

	// Set up while still in use: reported, and listed once.
	initialize_data_for_new_map(&units);
	EXPECT_EQ(in_use(), (std::vector<datum_globals *>{&units}));
	EXPECT_NE(log_text().find("assert: data->data && data->count==NONE"), std::string::npos);
}

TEST_F(datum_globals_test, resurrect_keeps_the_records_of_a_continued_game)
{
	initialize_data_for_new_map(&units);
	new_datum(&units);
	new_datum(&units);
	new_datum(&units);
	// Removes the last record, so count falls back to 2 while the next identifier stays at 0x8003.
	delete_datum(&units, 2);
	static_cast<unit *>(get_datum(&units, 1))->health = 42;
	int16_t next_identifier = units.next_identifier;

	dispose_data_from_old_map(&units);
	// The memory outlived the disposal, so the records can be taken back into use.
	resurrect_data_from_old_map(&units);
	EXPECT_EQ(units.count, 2);
	// Still 0x8003, although the highest surviving identifier is 0x8001: the counter is not worked
	// out from the records that remain.
	EXPECT_EQ(units.next_identifier, next_identifier);
	EXPECT_EQ(static_cast<unit *>(try_and_get_datum(&units, 1))->health, 42);
}

TEST_F(datum_globals_test, lookups_outside_the_array_or_of_none_yield_none)
{
	initialize_data_for_new_map(&units);
	new_datum(&units);

	// Covers NONE, the first index past the end, one far past it, and a negative one other than
	// NONE.
	const int16_t outside[] = {NONE, 4, 300, -7};
	for (int16_t index : outside)
	{
		EXPECT_EQ(try_and_get_datum(&units, index), nullptr) << index;
		EXPECT_EQ(get_datum(&units, index), nullptr) << index;
		EXPECT_EQ(get_datum_by_identifier(&units, index, id(0x8000)), nullptr) << index;
		delete_datum(&units, index);
	}
	// The one real record survives the four bad deletes.
	EXPECT_EQ(units.total_count, 1);
	EXPECT_NE(log_text().find("units_index #300 not in [0,#4) - index>=0 && index<data->maximum_count"), std::string::npos);
	EXPECT_NE(log_text().find("units_index #-1 not in [0,#4)"), std::string::npos);

	// A free slot: get_datum reports it but yields the record; the others none.
	EXPECT_EQ(try_and_get_datum(&units, 1), nullptr);
	EXPECT_NE(get_datum(&units, 1), nullptr);
	EXPECT_NE(log_text().find("units_index #1 ("), std::string::npos);
	EXPECT_NE(log_text().find("is unused - SLOT_IS_USED(header)"), std::string::npos);
	// A free slot holds identifier 0, but asking for 0 must not count as a match.
	EXPECT_EQ(get_datum_by_identifier(&units, 1, 0), nullptr);
	delete_datum(&units, 1);
	EXPECT_EQ(units.total_count, 1);

	EXPECT_NE(get_datum_by_identifier(&units, 0, id(0x8000)), nullptr);
	// Index and identifier both have to match, so a record that has replaced another is not
	// mistaken for it.
	EXPECT_EQ(get_datum_by_identifier(&units, 0, id(0x8001)), nullptr);

	// An array without a map.
	EXPECT_EQ(try_and_get_datum(&marks, 0), nullptr);
	EXPECT_NE(log_text().find("marks data not allocated (0x"), std::string::npos);
}

TEST_F(datum_globals_test, set_identifier_refuses_one_already_in_use)
{
	initialize_data_for_new_map(&units);
	new_datum(&units);
	new_datum(&units);
	set_datum_identifier(&units, 0, id(0x9999));
	EXPECT_EQ(static_cast<unit *>(get_datum(&units, 0))->identifier, id(0x9999));
	// 0 marks a free slot, so accepting it would make a live record look free.
	set_datum_identifier(&units, 0, 0); // ignored
	EXPECT_EQ(static_cast<unit *>(get_datum(&units, 0))->identifier, id(0x9999));

	// An identifier in use: the record takes the next one, which is then
	// used up, so the next new record gets another and lookups stay unique.
	set_datum_identifier(&units, 1, id(0x9999));
	// Slots 0 and 1 were given 0x8000 and 0x8001, so the counter stands at 0x8002. The refused
	// record takes that, and the counter moves on to 0x8003.
	EXPECT_EQ(static_cast<unit *>(get_datum(&units, 1))->identifier, id(0x8002));
	EXPECT_EQ(units.next_identifier, id(0x8003));
	// The message prints identifiers as signed numbers: 0x9999 is 39321, and 39321 - 65536 =
	// -26215.
	EXPECT_NE(log_text().find("vpause: units index #0 already has identifier #-26215 (can't change #1)"), std::string::npos);
	const int16_t third = new_datum(&units);
	EXPECT_EQ(static_cast<unit *>(get_datum(&units, third))->identifier, id(0x8003));
	EXPECT_EQ(get_datum_by_identifier(&units, 1, id(0x8002)), get_datum(&units, 1));
	EXPECT_EQ(get_datum_by_identifier(&units, 1, id(0x8003)), nullptr);

	// A record may be given the identifier it holds; one held by the last
	// record in use is refused as well.
	set_datum_identifier(&units, 0, id(0x9999));
	EXPECT_EQ(static_cast<unit *>(get_datum(&units, 0))->identifier, id(0x9999));
	// Giving a record its own identifier again uses nothing from the counter.
	EXPECT_EQ(units.next_identifier, id(0x8004));
	set_datum_identifier(&units, 0, id(0x8003));
	// Slot 2, the last in use, holds 0x8003, so slot 0 gets the counter's next value instead.
	EXPECT_EQ(static_cast<unit *>(get_datum(&units, 0))->identifier, id(0x8004));
}

// The holder of an identifier is found wherever it stands among the slots
// in use, in a full step of the walk or in the last few, and a record may
// always keep the identifier it holds itself.
TEST_F(datum_globals_test, set_identifier_finds_the_holder_at_every_place)
{
	// A separate array with 11 slots, so that walks of many lengths, with and without a remainder,
	// are covered.
	datum_globals crowd = {"crowd", 11, sizeof(unit), 0, 0, 0, 0, 0, nullptr, nullptr};
	initialize_data(&crowd);
	for (int16_t count = 1; count <= 11; ++count)
	{
		// Each count from 1 to 11 is tried with the holder in each of its slots, 66 arrangements
		// in all.
		for (int16_t holder = 0; holder < count; ++holder)
		{
			initialize_data_for_new_map(&crowd);
			for (int16_t n = 0; n < count; ++n) new_datum(&crowd);
			// 0x1234 lies below 0x8000, where the counter does not reach, so only this call can
			// have put it there.
			set_datum_identifier(&crowd, holder, id(0x1234));
			const unit *records = static_cast<const unit *>(crowd.data);
			ASSERT_EQ(records[holder].identifier, id(0x1234)) << count << " " << holder;
			for (int16_t other = 0; other < count; ++other)
			{
				const int16_t before = records[other].identifier;
				set_datum_identifier(&crowd, other, id(0x1234));
				if (other == holder) EXPECT_EQ(records[other].identifier, id(0x1234)) << count << " " << holder;
				else
				{
					EXPECT_NE(records[other].identifier, id(0x1234)) << count << " " << holder << " " << other;
					// A refused record does not simply keep its old identifier: it is given a
					// fresh one.
					EXPECT_NE(records[other].identifier, before) << count << " " << holder << " " << other;
				}
			}
			// A free identifier is taken as it is.
			set_datum_identifier(&crowd, int16_t(count - 1), id(0x4321));
			EXPECT_EQ(records[count - 1].identifier, id(0x4321)) << count << " " << holder;
			// The array must be taken out of use before the next round, since setting it up while
			// in use is reported as a fault.
			dispose_data_from_old_map(&crowd);
		}
	}
	dispose_pointer(crowd.data);
}

TEST_F(datum_globals_test, import_gives_records_their_stored_identifiers)
{
	initialize_data_for_new_map(&units);
	// Holds a duplicate, a record stored without an identifier, and one record more than the array
	// has slots.
	unit stored[5] = {{id(0x9000), 1}, {id(0x9000), 2}, {id(0x9002), 3}, {0, 4}, {id(0x9004), 5}};
	import_data(&units, stored, 5);
	EXPECT_EQ(units.total_count, 4);
	const unit *records = static_cast<const unit *>(units.data);
	EXPECT_EQ(records[0].identifier, id(0x9000));
	EXPECT_EQ(records[1].health, 2);
	EXPECT_NE(records[1].identifier, id(0x9000)); // the duplicate took another
	EXPECT_EQ(records[2].identifier, id(0x9002));
	// The record stored with 0 still gets an identifier, or its slot would look free and its
	// health would be lost.
	EXPECT_NE(records[3].identifier, 0);
	EXPECT_EQ(records[3].health, 4);
}

// Identifiers stay unique whatever the stored records hold: a record stored
// without one may not keep a counter's identifier an earlier record was
// stored with, and a duplicate passes over a counter identifier in use.
TEST_F(datum_globals_test, imported_identifiers_stay_unique)
{
	// The counter hands out 0x8000, 0x8001 and so on during the import. In the first case its
	// second value is already held by record 0; in the second case the duplicate cannot simply
	// take 0x8002 from the counter.
	struct
	{
		unit stored[3];
		const char *what;
	} cases[] = {
		{{{id(0x8001), 1}, {0, 2}, {0, 3}}, "stored without one after the counter's next"},
		{{{id(0x8002), 1}, {id(0x8002), 2}, {id(0x8003), 3}}, "a duplicate while the counter's next is in use"},
	};
	for (const auto &c : cases)
	{
		initialize_data_for_new_map(&units);
		import_data(&units, c.stored, 3);
		const unit *records = static_cast<const unit *>(units.data);
		for (int a = 0; a < 3; ++a)
		{
			EXPECT_EQ(records[a].health, a + 1) << c.what;
			EXPECT_NE(records[a].identifier, 0) << c.what;
			for (int b = 0; b < a; ++b) EXPECT_NE(records[a].identifier, records[b].identifier) << c.what << ": " << a << " " << b;
		}
		// Only the first record is sure to keep its stored identifier; a later one may find its
		// own already taken.
		EXPECT_EQ(records[0].identifier, c.stored[0].identifier) << c.what;
		dispose_data_from_old_map(&units);
	}
}

namespace
{
// As in the data_array tests, the callback gets only an index, so its array and its list of visits
// are set here before the walk.
datum_globals *process_units;
std::vector<int16_t> processed_indexes;
void delete_each_unit(int16_t index)
{
	processed_indexes.push_back(index);
	delete_datum(process_units, index);
}
} // namespace

TEST_F(datum_globals_test, process_compress_globals_and_checksum)
{
	initialize_data_for_new_map(&units);
	// The four records get 0 to 3 as health, so after compression it is clear which ones moved.
	for (int n = 0; n < 4; ++n) static_cast<unit *>(get_datum(&units, new_datum(&units)))->health = int16_t(n);
	delete_datum(&units, 0);
	delete_datum(&units, 2);
	EXPECT_EQ(units.first_free_index, 0);

	// The records from slots 1 and 3 move down to 0 and 1 in the same order, and the first free
	// slot follows them at 2.
	compress_data(&units);
	EXPECT_EQ(units.count, 2);
	EXPECT_EQ(units.first_free_index, 2);
	const unit *records = static_cast<const unit *>(units.data);
	EXPECT_EQ(records[0].health, 1);
	EXPECT_EQ(records[1].health, 3);
	// Only the slots in use are summed: 2 records of 4 bytes, not the whole capacity.
	EXPECT_EQ(checksum_datum_array(&units), calculate_data_crc(units.data, 2 * sizeof(unit)));

	process_units = &units;
	processed_indexes.clear();
	process_extant_data(&units, delete_each_unit);
	EXPECT_EQ(processed_indexes, (std::vector<int16_t>{0, 1}));
	// Both records deleted themselves during the walk, and count followed them down to 0.
	EXPECT_EQ(units.count, 0);

	static_cast<unit_globals *>(get_datum_globals(&units))->ticks = 5;
	EXPECT_EQ(static_cast<unit_globals *>(units.globals)->ticks, 5);
	EXPECT_EQ(get_datum_globals(&marks), nullptr);
	EXPECT_NE(log_text().find("marks data has no globals, genius - data->globals"), std::string::npos);
}

// ---------------------------------------------------------------- cached data

namespace
{

// Adds two arrays to the tag system fixture, since snapshots are stored in tags. The tests
// themselves prepare the arrays after opening the tags.
class cached_data_test : public tag_system_test
{
protected:
	void TearDown() override
	{
		// Also runs for an array that its test never prepared, whose pointers are still null.
		dispose_data_from_old_map(&first);
		dispose_data_from_old_map(&second);
		dispose_pointer(first.data);
		dispose_pointer(first.globals);
		dispose_pointer(second.data);
		tag_system_test::TearDown();
	}

	datum_globals first = {"first", 3, sizeof(unit), sizeof(unit_globals), 0, 0, 0, 0, nullptr, nullptr};
	datum_globals second = {"second", 2, sizeof(unit), 0, 0, 0, 0, 0, nullptr, nullptr};
};

} // namespace

TEST_F(cached_data_test, snapshot_of_the_arrays_in_use_reads_back_into_them)
{
	open_tags();
	initialize_data(&first);
	initialize_data(&second);
	initialize_data_for_new_map(&first);
	initialize_data_for_new_map(&second);
	static_cast<unit *>(get_datum(&first, new_datum(&first)))->health = 11;
	static_cast<unit *>(get_datum(&first, new_datum(&first)))->health = 12;
	// Leaves a hole in slot 0, so the snapshot has to preserve a free slot as well as the live
	// record after it.
	delete_datum(&first, 0);
	static_cast<unit_globals *>(get_datum_globals(&first))->ticks = 99;
	static_cast<unit *>(get_datum(&second, new_datum(&second)))->health = 21;

	int32_t tag_index = add_local_tag(make_tag("obje"), "snapshot", 1, "head");
	ASSERT_NE(tag_index, NONE);
	// The offset 4 puts the snapshot behind the four bytes of "head" already in the tag's header
	// data.
	ASSERT_TRUE(save_cached_data(tag_index, 4));
	tag_index = tag_file_open(make_tag("obje"), tag_file_get_header_subgroup(tag_index));
	// Four bytes of "head"; then for the first array a 40-byte header, three records of 4 bytes
	// and 4 bytes of globals; then a 40-byte header and two records for the second. That is 4 + 56
	// + 48 = 108, so full capacities are stored, not only the slots in use.
	const int32_t expected_size = 4 + (40 + 3 * 4 + 4) + (40 + 2 * 4);
	EXPECT_EQ(tag_file_get_header_data_size(tag_index), expected_size);

	std::vector<uint8_t> stored(static_cast<size_t>(expected_size), 0);
	ASSERT_TRUE(tag_file_read(tag_index, 0, expected_size, stored.data()));
	// The first array's header starts right after "head" and begins with the array's name.
	EXPECT_EQ(std::string(reinterpret_cast<char *>(&stored[4])), "first");
	EXPECT_EQ(stored[4 + 18], 3); // maximum count, least significant byte first
	EXPECT_EQ(stored[4 + 18 + 1], 0);

	// Clobber the live arrays, then load the snapshot back.
	delete_all_data(&first);
	delete_all_data(&second);
	static_cast<unit_globals *>(get_datum_globals(&first))->ticks = 0;
	// Two records now stand where the snapshot holds one, so loading has to replace the state and
	// not add to it.
	new_datum(&second);
	new_datum(&second);
	// The snapshot carries the arrays in list order. Emptying moves an array to the end, so
	// emptying both in turn restores the order in which they were saved.
	ASSERT_EQ(data_arrays_globals.cached_globals[0], &first); // emptied in order, so listed as saved
	ASSERT_TRUE(load_cached_data(tag_index, 4));

	EXPECT_EQ(first.count, 2);
	EXPECT_EQ(first.total_count, 1);
	// The counters come back along with the records: two slots reached, one live record and the
	// hole at slot 0.
	EXPECT_EQ(first.first_free_index, 0);
	EXPECT_EQ(try_and_get_datum(&first, 0), nullptr);
	EXPECT_EQ(static_cast<unit *>(try_and_get_datum(&first, 1))->health, 12);
	EXPECT_EQ(static_cast<unit_globals *>(get_datum_globals(&first))->ticks, 99);
	EXPECT_EQ(second.total_count, 1);
	EXPECT_EQ(static_cast<unit *>(try_and_get_datum(&second, 0))->health, 21);
}

TEST_F(cached_data_test, snapshot_that_does_not_describe_an_array_is_refused)
{
	open_tags();
	initialize_data(&first);
	initialize_data_for_new_map(&first);
	new_datum(&first);

	// A header whose capacity differs from the array's.
	std::string record(40, '\0');
	memcpy(record.data(), "first", 5);
	// Offset 18 holds the capacity: 9 here, while the array has 3 slots. The name still matches,
	// so the capacity alone is what differs on purpose.
	record[18] = 9;
	// The 12 record bytes are filled with 0x7f, which would show in the live array if they were
	// copied before the header was refused.
	int32_t tag_index = add_local_tag(make_tag("obje"), "damaged", 1, record + std::string(3 * sizeof(unit), '\x7f'));
	ASSERT_NE(tag_index, NONE);
	EXPECT_FALSE(load_cached_data(tag_index, 0));
	// A refused snapshot leaves the count and the live record as they were.
	EXPECT_EQ(first.count, 1);
	EXPECT_EQ(static_cast<unit *>(get_datum(&first, 0))->identifier, id(0x8000));
	EXPECT_NE(log_text().find("Unable to read the datum globals header"), std::string::npos);

	// A snapshot cut short.
	reset_error_state();
	// 20 bytes are only half of one 40-byte header, so the load must fail before there is a whole
	// header to check.
	int32_t short_index = add_local_tag(make_tag("obje"), "short", 1, std::string(20, '\0'));
	EXPECT_FALSE(load_cached_data(short_index, 0));
}
