// overhead_text: see overhead_text.h. One data array of 64 records.
#include "overhead_text.h"

#include "data_arrays.h"
#include "monsters.h"

namespace
{

// All functions here work on this single array, which is first initialized and then prepared anew
// for each map.
struct overhead_text_globals_data
{
	datum_globals texts;
};

overhead_text_globals_data overhead_text_globals = {
	{"overhead text", MAXIMUM_OVERHEAD_TEXT_PER_MAP, sizeof(overhead_text_record), 0, 0, NONE, 0, 0, nullptr, nullptr},
};

// A null data pointer or a count of NONE means no records can be used, and the other functions
// then do nothing or return NONE or null.
bool texts_ready(void)
{
	return overhead_text_globals.texts.data && overhead_text_globals.texts.count != NONE;
}

// The range is checked before the lookup, so NONE or any other out-of-range index gives null.
overhead_text_record *text_at(int16_t index)
{
	if (!texts_ready() || index < 0 || index >= MAXIMUM_OVERHEAD_TEXT_PER_MAP) return nullptr;
	return static_cast<overhead_text_record *>(try_and_get_datum(&overhead_text_globals.texts, index));
}

} // namespace

void shell_initialize_overhead_text(void)
{
	if (!overhead_text_globals.texts.data) initialize_data(&overhead_text_globals.texts);
}

void shell_initialize_overhead_text_for_new_map(void)
{
	shell_initialize_overhead_text();
	initialize_data_for_new_map(&overhead_text_globals.texts);
}

void shell_dispose_overhead_text_from_old_map(void)
{
	if (texts_ready()) dispose_data_from_old_map(&overhead_text_globals.texts);
}

// Only the record is filled; the monster's current_overhead_text_index is not set here, so linking
// the two is left to the caller.
int16_t shell_new_overhead_text(const overhead_text_data *data)
{
	if (!data || !texts_ready()) return NONE;
	const int16_t index = new_datum(&overhead_text_globals.texts);
	if (index == NONE) return NONE;
	overhead_text_record *text = text_at(index);
	if (!text) return NONE;
	text->monster_index = data->monster_index;
	text->string_list_index = data->string_list_index;
	text->string_index = data->string_index;
	text->font_index = data->font_index;
	text->style = data->style;
	text->color = data->color;
	text->text_flags = data->text_flags;
	text->timer = data->timer;
	return index;
}

void shell_update_overhead_text(void)
{
	if (!texts_ready()) return;
	for (int16_t index = 0; index < MAXIMUM_OVERHEAD_TEXT_PER_MAP; ++index)
	{
		overhead_text_record *text = text_at(index);
		// The timer drops before the test: a text made with 3 survives two updates and goes on the
		// third, and one made with 0 goes on the first.
		if (text && --text->timer <= 0) shell_delete_overhead_text(index);
	}
}

void shell_delete_overhead_text(int16_t index)
{
	overhead_text_record *text = text_at(index);
	if (!text) return;
	if (text->monster_index != NONE)
	{
		monster_data *monster = try_get_monster_data(text->monster_index);
		// The monster may already show another text: deleting text 5 while it refers to 9 must
		// leave the 9 in place.
		if (monster && monster->current_overhead_text_index == index) monster->current_overhead_text_index = NONE;
	}
	text->monster_index = NONE;
	delete_datum(&overhead_text_globals.texts, index);
}

const overhead_text_record *get_overhead_text(int16_t index)
{
	return text_at(index);
}
