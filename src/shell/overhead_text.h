// overhead_text: timed texts over units (words a unit speaks), made by the
// unit-control map action and ended by their timer, their unit's death or a
// replacement. The renderer draws them; this module keeps the records and
// their lifetimes. Local state: never part of the lock step.
#pragma once

#include <cstdint>

#include "services_shell.h"

enum
{
	MAXIMUM_OVERHEAD_TEXT_PER_MAP = 64
};

struct overhead_text_record
{
	int16_t identifier; // 0: free (the data array's header)
	int16_t monster_index; // NONE: detached
	int32_t string_list_index, string_index;
	int32_t font_index, style;
	rgb_color color;
	uint32_t text_flags;
	int32_t timer; // ticks left
};

// shell_X fills the slot X of services_shell.h.
void shell_initialize_overhead_text(void);
void shell_initialize_overhead_text_for_new_map(void);
void shell_dispose_overhead_text_from_old_map(void);
int16_t shell_new_overhead_text(const overhead_text_data *data);
void shell_update_overhead_text(void);
void shell_delete_overhead_text(int16_t index);

// The record, none when the index names no text.
const overhead_text_record *get_overhead_text(int16_t index);
