// The dialog tests' harness: a tag system holding dialog tags, a small
// interface collection 'baie', a stand-in control type whose behaviour its
// record chooses, and a scripted main loop. Each pass of `update_everything`
// takes the next scripted input record, offers it to the modal loop and the
// dialogs, idles them and draws them into a 640 x 480 software screen.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "../foundation/definitions_test_support.h"
#include "../shapes/drawing_test_support.h"
#include "dialog_services.h"
#include "drawing.h"
#include "dialogs.h"

// Stand-in behaviour bits (the record's second bitmap id).
enum : int16_t
{
	_stand_in_accepts_focus = 1,
	_stand_in_uses_keys = 2, // every key is a hit
	_stand_in_uses_wheel = 4,
	_stand_in_wants_idle = 8, // and asks to be redrawn at every idle
	_stand_in_transparent = 16 // draws only its frame
};

struct bina_control
{
	tag type;
	int16_t item;
	rectangle2d bounds;
	uint16_t flags = 0; // file flags (visible click time, no delay...)
	int16_t colour = 1; // first bitmap id: the fill's colour index in 'baie'
	int16_t behaviour = 0; // second bitmap id
	std::string text;
	int16_t state = 0;
};

// A dialog tag's bytes, as the tag tool writes them.
std::string bina_bytes(rectangle2d bounds, const std::vector<bina_control> &controls, int16_t version = 1);
// A 'ditl' string list's bytes.
std::string ditl_bytes(const std::vector<std::string> &strings);
// The 'baie' collection: sequence 5 the dialog background (nine 8 x 8
// tiles, centre with a hole of colour 0 when `holes`), sequence 13 the
// twelve dialog colours (indexes 20 to 31), the rest one-frame fillers.
std::string baie_bytes(bool holes = false);
// A collection's bytes: one instance a bitmap (registered at its top left), and one-view sequences of
// those instances, by name.
std::string one_view_collection_bytes(const color_table &colors, const std::vector<bitmap_pointer> &bitmaps,
	const std::vector<std::pair<std::string, std::vector<int16_t>>> &sequences);

constexpr tag STAND_IN_TAG = make_tag("tblk");

struct verb_record
{
	int16_t verb;
	int16_t item;
	intptr_t answer;
};

action_data make_action(int16_t x, int16_t y, std::initializer_list<int32_t> flags = {}, int32_t time_delta = 1);
action_data key_action(int16_t key_code, int16_t ascii_code = -1, std::initializer_list<int32_t> flags = {}, int32_t time_delta = 1);
// Down (click and down bits), `hold` records still down, then up, all at (x, y).
std::vector<action_data> click_actions(int16_t x, int16_t y, int32_t hold = 0);
// A click in the middle of an item of a dialog tag as it opens centred,
// then 12 quiet records, appended to `script`.
void append_item_click(std::vector<action_data> &script, tag dialog_tag, int16_t item);
// The key code of a lower-case letter, a digit or a space (-1 for others).
int16_t key_code_of(char c);
// Each character of `text` as a key press.
void type_text(std::vector<action_data> &script, const char *text);
// A key, then enough quiet passes for the pressed item to be reported.
void press_key(std::vector<action_data> &script, int16_t key_code);

class dialog_test : public tag_system_test
{
protected:
	void SetUp() override;
	void TearDown() override;

	// Opens the tag system on these tags and the standard 'baie'; starts a map.
	void open_dialog_tags(std::vector<packed_tag> tags, bool holes = false);
	// Opens the built demo data instead (a copy of the game folder's tags); starts a map.
	void open_demo_tags(void);
	static packed_tag bina(const char *name, rectangle2d bounds, const std::vector<bina_control> &controls, int16_t version = 1);
	static packed_tag ditl(const char *name, const std::vector<std::string> &strings);

	// Runs scripted passes; the loop stops when the script ends (a modal run
	// that outlives its script fails the test and ends the process).
	void run_passes(const std::vector<action_data> &actions);
	// One input record through the modal loop and the dialogs, as a pass does, without idling or drawing.
	bool offer(const action_data &action);
	void render(void);
	void expect_frame(uint32_t expected, const std::string &name);

	std::vector<int16_t> verbs_for(int16_t item, int16_t verb) const;
	std::vector<int16_t> items_in_list(dialog_data *dialog) const;

public:
	// A pass's use of its record, and its drawing.
	bool offer_for_pass(const action_data &action);
	void render_for_pass(void);

protected:
	int16_t encoding = _32bit_encoding;
	bitmap_pointer screen;
};

// The harness's shared state (one test at a time).
struct dialog_harness_globals
{
	std::vector<verb_record> verbs;
	std::vector<action_data> script;
	size_t next_action;
	std::vector<bool> used; // per offered record
	std::vector<std::pair<dialog_data *, int16_t>> hits; // the handler's calls
	dialog_test *test;
	int32_t passes;
	// Once the script has run out: the next record from the test's own
	// source (false when it has none), for runs that wait on other processes.
	std::function<bool(action_data *)> feed;
};
extern dialog_harness_globals harness;

void record_hit(dialog_data *dialog, int16_t item);

// Row `row` of the list `item`, as the list's row record.
template <typename record>
record list_row(dialog_data *dialog, int16_t item, int16_t row)
{
	record data{};
	int16_t length = int16_t(sizeof(data));
	bitmap_get_listbox_row_data(dialog, item, row, &data, &length);
	return data;
}

// What `take` makes of each row of the list `item`, first row first (none without a dialog).
template <typename record, typename taker>
auto list_rows(dialog_data *dialog, int16_t item, taker take)
{
	std::vector<std::decay_t<decltype(take(std::declval<const record &>()))>> values;
	for (int16_t row = 0; dialog && row < bitmap_get_listbox_row_count(dialog, item); ++row)
		values.push_back(take(list_row<record>(dialog, item, row)));
	return values;
}
