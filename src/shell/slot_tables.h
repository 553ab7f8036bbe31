// slot_tables: registering a table of procedure pointers over its defaults.
#pragma once

#include <cstddef>
#include <cstring>

// Every table is a run of procedure pointers: a registration copies the
// slots the caller filled and keeps the current ones of the others.
template <typename table>
void take_filled_slots(table *target, const table *source)
{
	typedef void (*slot)(void);
	static_assert(sizeof(table) % sizeof(slot) == 0);
	constexpr size_t count = sizeof(table) / sizeof(slot);
	if (!source) return;
	slot given[count], current[count];
	memcpy(given, source, sizeof(table));
	memcpy(current, target, sizeof(table));
	for (size_t i = 0; i < count; ++i)
		if (given[i]) current[i] = given[i];
	memcpy(target, current, sizeof(table));
}
