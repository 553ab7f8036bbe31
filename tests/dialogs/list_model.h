// A plain model of a list engine's rows (values, heights, visibility,
// enabled state, selection) and the random operations the property test and
// the fuzzer run on both, checking after every step that the engine's
// positions, scroll range, selection and flags agree with the model and that
// every position stays within 16 bits.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "dialogs.h"

struct list_model_row
{
	int16_t value, height;
	bool visible, enabled, selected;
};

struct list_model
{
	std::vector<list_model_row> rows;
	int16_t line_height = 10;
	bool sorted = false;
	int16_t maximum = 256;
};

inline int32_t list_model_compare(const void *a, int16_t, const void *b, int16_t)
{
	return int32_t(*static_cast<const int16_t *>(a)) - int32_t(*static_cast<const int16_t *>(b));
}

inline int32_t list_model_content(const list_model &m)
{
	int32_t sum = 0;
	for (const list_model_row &r : m.rows) sum += r.visible ? r.height : 0;
	return sum;
}

// One operation from three numbers; the engine's list and the model take it alike.
inline void list_model_step(private_list_data *list, list_model &m, uint8_t kind, uint16_t a, uint16_t b)
{
	int16_t count = int16_t(m.rows.size());
	switch (kind % 9)
	{
		case 0:
		case 1:
		{
			int16_t value = int16_t(a % 50), height = int16_t(b % 80) - 10; // negative: the line height
			int16_t h = height < 0 ? get_list_line_height(list) : height; // the line height is the first slot's
			if (add_data_to_private_list(&value, sizeof(value), list, height, (b & 1) == 0) == NONE) break;
			while (int32_t(m.rows.size()) >= m.maximum) m.rows.erase(m.rows.begin());
			while (!m.rows.empty() && list_model_content(m) + h > 32767) m.rows.erase(m.rows.begin());
			size_t at = m.rows.size();
			if (m.sorted)
				for (size_t i = 0; i < m.rows.size(); ++i)
					if (value <= m.rows[i].value)
					{
						at = i;
						break;
					}
			m.rows.insert(m.rows.begin() + long(at), {value, h, true, (b & 1) == 0, false});
			break;
		}
		case 2:
			if (count > 0)
			{
				int16_t row = int16_t(a % count);
				delete_row_private_list(1, row, list);
				m.rows.erase(m.rows.begin() + row);
			}
			break;
		case 3:
			if (count > 0)
			{
				int16_t row = int16_t(a % count);
				set_list_row_visible(list, row, b & 1);
				m.rows[size_t(row)].visible = b & 1;
			}
			break;
		case 4:
			if (count > 0)
			{
				int16_t row = int16_t(a % count);
				bool can = m.rows[size_t(row)].enabled;
				set_select_private_list(true, row, list);
				for (list_model_row &r : m.rows) r.selected = false;
				if (can) m.rows[size_t(row)].selected = true;
			}
			break;
		case 5: move_private_list_by_delta(list, int16_t(a) % 400); break;
		case 6:
			if (count > 0)
			{
				int16_t row = int16_t(a % count);
				make_row_visible_private_list(row, list, b & 1);
			}
			break;
		case 7:
		{
			int16_t height = int16_t(1 + a % 40);
			set_list_line_height(list, height);
			m.line_height = height;
			for (list_model_row &r : m.rows) r.height = height;
			while (m.rows.size() > 1 && int32_t(m.rows.size()) * height > 32767) m.rows.erase(m.rows.begin());
			break;
		}
		default:
		{
			point2d where = {int16_t(a % 220), int16_t(b % 120)};
			click_private_list(list, where, 0, false);
			mouse_up_in_list(list);
			// Clicks change the selection by rules of their own: the model takes the engine's.
			for (int16_t i = 0; i < count; ++i) m.rows[size_t(i)].selected = list->rows[i].flags & _row_selected_flag;
			break;
		}
	}
}

// The first disagreement, or none.
inline const char *list_model_disagreement(const private_list_data *list, const list_model &m)
{
	if (list->actual_row_count != int16_t(m.rows.size())) return "row count";
	int32_t running = 0;
	for (size_t i = 0; i < m.rows.size(); ++i)
	{
		const row_data &r = list->rows[i];
		const list_model_row &e = m.rows[i];
		if (!r.data || *static_cast<const int16_t *>(r.data) != e.value) return "row value";
		if (r.height != e.height) return "row height";
		if (bool(r.flags & _row_visible_flag) != e.visible || bool(r.flags & _row_enabled_flag) != e.enabled) return "row flags";
		if (bool(r.flags & _row_selected_flag) != e.selected) return "selection";
		if (r.height_in_list != running) return "row position";
		running += e.visible ? e.height : 0;
		if (running > 32767 || r.height_in_list < 0) return "a position past 16 bits";
	}
	int32_t end = m.rows.empty() ? 0 : int32_t(list->rows[m.rows.size() - 1].height_in_list) + list->rows[m.rows.size() - 1].height;
	int32_t visible = list->bounds.bottom - list->bounds.top - 2 * list->vertical_gutter;
	int32_t position = m.rows.empty() ? 0 : int32_t(list->rows[list->top_visible_row].height_in_list) + list->pixel_offset_within_row;
	if (position < 0 || (end > visible && position > end - visible)) return "scroll range";
	bool scrolls = (list->flags & _list_has_vertical_scroll_flag) != 0;
	if (!m.rows.empty() && scrolls != (visible < end)) return "scroll flag";
	return nullptr;
}
