// A scripted user of the dialogs' harness for runs that wait on other
// processes: steps that wait on conditions, then play input records; clicks
// in the middle of the running dialog's items and typed text.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include <poll.h>

#include "../dialogs/dialog_harness.h"
#include "input_actions.h"

// A scripted user: each step waits until its condition holds, then plays
// its input records. Between steps it waits in quiet passes of a millisecond.
struct scripted_user
{
	struct step
	{
		std::function<bool()> ready;
		std::function<void(std::vector<action_data> &)> actions;
	};
	std::deque<step> steps;
	std::deque<action_data> pending;
	std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);

	bool next(action_data *action)
	{
		while (pending.empty() && !steps.empty() && steps.front().ready())
		{
			std::vector<action_data> records;
			steps.front().actions(records);
			steps.pop_front();
			pending.insert(pending.end(), records.begin(), records.end());
		}
		if (std::chrono::steady_clock::now() > deadline)
		{
			ADD_FAILURE() << steps.size() << " steps of the scripted user never came";
			return false;
		}
		if (!pending.empty())
		{
			*action = pending.front();
			pending.pop_front();
			return true;
		}
		pollfd none = {-1, 0, 0};
		poll(&none, 0, 1);
		*action = make_action(-1000, -1000);
		return true;
	}
};

// The screen point in the middle of an item of the dialog being run.
inline point2d item_centre(int16_t item)
{
	dialog_data *dialog = get_modal_dialog();
	rectangle2d bounds = {};
	if (dialog) get_dialog_item_bounds(dialog, item, &bounds);
	const int16_t left = dialog ? dialog->bounds.left : 0, top = dialog ? dialog->bounds.top : 0;
	return {int16_t(left + (bounds.left + bounds.right) / 2), int16_t(top + (bounds.top + bounds.bottom) / 2)};
}

inline void click(std::vector<action_data> &records, int16_t item)
{
	const point2d at = item_centre(item);
	for (const action_data &action : click_actions(at.x, at.y)) records.push_back(action);
	for (int i = 0; i < 4; ++i) records.push_back(make_action(-1000, -1000));
}

// Every character as a key press; an address's punctuation by its keys.
inline void type(std::vector<action_data> &records, const std::string &text)
{
	for (char c : text)
	{
		const int16_t code = c == '.' ? int16_t(_key_period) : c == ':' ? int16_t(_key_semicolon) : key_code_of(c);
		records.push_back(key_action(code, int16_t(c)));
	}
	for (int i = 0; i < 4; ++i) records.push_back(make_action(-1000, -1000));
}

inline void select_all_and_erase(std::vector<action_data> &records)
{
	for (int i = 0; i < 40; ++i) records.push_back(key_action(_key_backspace, 8));
}

