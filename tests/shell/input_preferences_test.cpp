// The record "input": the five default sets, the verification table, the
// stored layout (reserved words not swapped), the right-click setting and
// the key-binding overlay's rows.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "input_definitions.h"
#include "shell_input.h"

namespace
{

// Checks the input preferences from their defaults through repair, storage and use. Tests of the
// whole record start from a fresh one filled with the defaults, change a field or two, and pass it
// to the verification or to the byte swapping. The others work on a single default definition: the
// right-click setting, which is spread over the flags of a definition and of its mouse controls,
// and the rows of the overlay. Controls are addressed by their position in a set, so the numbers
// used here, such as 8 for forward and 20 for stop, depend on the order of the default table.
input_definitions_data fresh_record(void)
{
	input_definitions_data record;
	default_input_preferences(&record);
	return record;
}

TEST(input_preferences, a_fresh_record_has_five_sets)
{
	const input_definitions_data record = fresh_record();
	const char *names[] = {"Right Handed", "Left Handed", "User 1", "User 2", "User 3"};
	// Of these sets only set 1 has the keypad for forward. The user sets begin with the same
	// forward and stop keys as set 0, and all of them share the space bar for stop.
	for (int16_t set = 0; set < NUMBER_OF_INPUT_DEFINITION_SETS; ++set)
	{
		const input_definition &definition = record.sets[set];
		EXPECT_STREQ(definition.name, names[set]);
		EXPECT_EQ(definition.flags, uint32_t(_input_definition_valid_flag));
		// Control 8 (forward) tells the hands apart: w or keypad 8.
		EXPECT_EQ(definition.controls[8].code, set == 1 ? _key_keypad_8 : _key_w) << set;
		EXPECT_EQ(definition.controls[20].code, _key_space);
		EXPECT_TRUE(definition.controls[20].action_bit_flags & _synchronous_only_flag) << "stop reacts to its own press only";
		EXPECT_FALSE(definition.controls[8].action_bit_flags & _synchronous_only_flag);
		EXPECT_EQ(record.mouse_sets[set].flags, uint32_t(_mouse_control_enabled_flag)) << "mouse on, the wheel ignored";
	}
	EXPECT_EQ(record.last_selected_set, 0);
}

TEST(input_preferences, verification_keeps_only_what_the_program_can_act_on)
{
	struct case_data
	{
		const char *what;
		// Plain function pointers keep the table simple, but they accept only lambdas that capture
		// nothing.
		void (*spoil)(input_definitions_data *record);
		void (*check)(const input_definitions_data &record);
	};
	const input_definition *defaults = get_default_input_definition(0);
	// A static can be named inside a lambda without a capture, which a local pointer could not, so
	// the first row's check can reach the default definition through it.
	static const input_definition *right_handed;
	right_handed = defaults;
	// Each row damages one field and expects the default back, or a cut-off in the case of the
	// name. The rows for the rebound key and for caps lock 4 hold valid values that differ from
	// the defaults, and they prove that the verification does not simply reset the record.
	const case_data cases[] = {
		{"a hand-edited flag", [](input_definitions_data *r) { r->sets[2].controls[20].action_bit_flags = 0; },
			[](const input_definitions_data &r) { EXPECT_EQ(r.sets[2].controls[20].action_bit_flags, right_handed->controls[20].action_bit_flags); }},
		{"action bit 60", [](input_definitions_data *r) { r->sets[0].controls[12].action_bit = 60; },
			[](const input_definitions_data &r) { EXPECT_EQ(r.sets[0].controls[12].action_bit, _yaw_left_bit); }},
		{"a rebound key is kept", [](input_definitions_data *r) { r->sets[0].controls[20].code = _key_k; },
			[](const input_definitions_data &r) { EXPECT_EQ(r.sets[0].controls[20].code, _key_k); }},
		{"keyboard code 120", [](input_definitions_data *r) { r->sets[3].controls[9].code = 120; },
			[](const input_definitions_data &r) {
				// A code is judged by the device it belongs to: 120 is refused for this keyboard
				// control, as 7 is for the mouse control in the next row. The default for control
				// 9 comes back while the device stays the keyboard.
				EXPECT_EQ(r.sets[3].controls[9].code, _key_s);
				EXPECT_EQ(r.sets[3].controls[9].device, _input_device_keyboard);
			}},
		{"mouse code 7", [](input_definitions_data *r) { r->sets[0].controls[0].code = 7; },
			[](const input_definitions_data &r) { EXPECT_EQ(r.sets[0].controls[0].code, _mouse_button_left); }},
		{"device 3", [](input_definitions_data *r) { r->sets[0].controls[30].device = 3; },
			[](const input_definitions_data &r) { EXPECT_EQ(r.sets[0].controls[30].device, _input_device_keyboard); }},
		{"caps lock 9", [](input_definitions_data *r) { r->sets[4].caps_lock_action = 9; },
			[](const input_definitions_data &r) { EXPECT_EQ(r.sets[4].caps_lock_action, 0); }},
		{"caps lock 4 stays", [](input_definitions_data *r) { r->sets[4].caps_lock_action = 4; },
			[](const input_definitions_data &r) { EXPECT_EQ(r.sets[4].caps_lock_action, 4); }},
		{"a mouse action bit of 70", [](input_definitions_data *r) { r->mouse_sets[1].left_action_bit = 70; },
			[](const input_definitions_data &r) { EXPECT_EQ(r.mouse_sets[1].left_action_bit, _move_left_bit); }},
		{"a name without its zero", [](input_definitions_data *r) { memset(r->sets[2].name, 'N', sizeof(r->sets[2].name)); },
			[](const input_definitions_data &r) { EXPECT_EQ(strlen(r.sets[2].name), size_t(MAXIMUM_INPUT_DEFINITION_NAME_LENGTH)); }},
		{"layout 3", [](input_definitions_data *r) { r->keyboard_layout = 3; },
			[](const input_definitions_data &r) { EXPECT_EQ(r.keyboard_layout, 0); }},
		{"last set 7", [](input_definitions_data *r) { r->last_selected_set = 7; },
			[](const input_definitions_data &r) { EXPECT_EQ(r.last_selected_set, 0); }},
		{"a set index of another set", [](input_definitions_data *r) { r->sets[3].set_index = 1; },
			[](const input_definitions_data &r) { EXPECT_EQ(r.sets[3].set_index, 3); }},
	};
	for (const case_data &entry : cases)
	{
		// A new record for each row keeps one row's damage out of the next.
		input_definitions_data record = fresh_record();
		entry.spoil(&record);
		// The result is true for repaired and for untouched records alike, so it does not tell
		// whether anything was changed.
		EXPECT_TRUE(verify_input_preferences(&record)) << entry.what;
		entry.check(record);
	}
}

TEST(input_preferences, the_stored_form_is_big_endian_with_the_reserved_words_as_they_are)
{
	input_definitions_data record = fresh_record();
	record.sets[1].reserved[0] = 0x1234;
	record.sets[1].flags = 0x0A0B0C0D;
	uint8_t stored[INPUT_DEFINITIONS_SIZE];
	byte_swap_move("test", stored, &record, INPUT_DEFINITIONS_SIZE, 1, input_definitions_byte_swapping_data);
	// The sets follow a header of 8 bytes and take 528 bytes each, so set 1 begins at 536. Within
	// a set the flags lie at 64, the reserved words at 68 and the controls at 96.
	const uint8_t *set1 = stored + 8 + 528;
	EXPECT_EQ(load_be32(set1 + 64), 0x0A0B0C0Du);
	// The word is copied in the machine's own byte order, not loaded as big-endian, because it
	// must come through exactly as it was in memory.
	uint16_t reserved;
	memcpy(&reserved, set1 + 68, 2);
	EXPECT_EQ(reserved, 0x1234) << "reserved words are not swapped";
	// A control takes 8 bytes with its code at offset 2, so the code of control 8 lies at 96 + 64
	// + 2 = 162 within the set.
	EXPECT_EQ(load_be16(set1 + 96 + 8 * 8 + 2), uint16_t(_key_keypad_8)) << "control 8's code";
	// The mouse sets begin right after the five key sets: 8 + 5 * 528 = 2648.
	EXPECT_EQ(load_be32(stored + 2648), uint32_t(_mouse_control_enabled_flag));
	input_definitions_data back;
	byte_swap_move("test", &back, stored, INPUT_DEFINITIONS_SIZE, 1, input_definitions_byte_swapping_data);
	// Swapping twice must restore every byte. The comparison covers the whole structure, so it
	// also relies on INPUT_DEFINITIONS_SIZE being equal to its size in memory; a longer structure
	// would leave a tail in back that was never written.
	EXPECT_EQ(memcmp(&back, &record, sizeof(record)), 0);
}

TEST(input_preferences, the_right_click_setting_reads_in_its_order)
{
	struct case_data
	{
		uint32_t mouse_flags, definition_flags;
		int16_t action;
	};
	// Several flags may be set at once, and the rows fix which one wins: attack before deselect,
	// deselect before ignored, and the gesture move when none is set. The deselect flag sits in
	// the definition and the other two in the mouse controls, so neither record is enough alone.
	const case_data cases[] = {
		{0, 0, RIGHT_CLICK_GESTURE_MOVE},
		{_mouse_control_right_click_ignored_flag, 0, RIGHT_CLICK_IGNORED},
		{_mouse_control_right_click_ignored_flag, _input_definition_right_button_deselects_flag, RIGHT_CLICK_DESELECT_UNITS},
		{_mouse_control_right_click_attack_flag | _mouse_control_right_click_ignored_flag, _input_definition_right_button_deselects_flag,
			RIGHT_CLICK_ATTACK_GROUND},
	};
	for (const case_data &entry : cases)
	{
		// Both are copies, so the changes below do not touch the shared defaults.
		input_definition definition = *get_default_input_definition(0);
		mouse_control_data mouse = *get_default_mouse_controls();
		definition.flags = entry.definition_flags;
		mouse.flags = entry.mouse_flags;
		EXPECT_EQ(get_right_click_action(&definition, &mouse), entry.action);
		// Setting the read value back gives the same answer with one flag at most.
		set_right_click_action(&definition, &mouse, entry.action);
		EXPECT_EQ(get_right_click_action(&definition, &mouse), entry.action);
	}
}

TEST(input_preferences, the_overlay_lists_the_default_keys_in_two_columns_of_sixteen)
{
	const input_definition *definition = get_default_input_definition(0);
	// Only keyboard controls that the player may configure count, and the 32 of them fill two
	// columns of 16 exactly. One more default key would need a third column or longer ones.
	int16_t listed = 0;
	for (const control_definition &control : definition->controls)
		if (control.device == _input_device_keyboard && (control.action_bit_flags & _configurable_flag)) ++listed;
	EXPECT_EQ(listed, 32);
	// The arguments are the entry's index and the rows in a column. Entry 15 is the last of the
	// first column, at 3 + 25 * 15 = 378, and entry 16 starts the second at the top again. Columns
	// lie 320 apart and are 310 wide, which leaves a gap of 10.
	rectangle2d row;
	keybinding_overlay_row(0, 16, &row);
	EXPECT_EQ(row.left, 3);
	EXPECT_EQ(row.top, 3);
	EXPECT_EQ(row.right - row.left, 310);
	EXPECT_EQ(row.bottom - row.top, 25);
	keybinding_overlay_row(15, 16, &row);
	EXPECT_EQ(row.top, 3 + 25 * 15);
	keybinding_overlay_row(16, 16, &row);
	EXPECT_EQ(row.left, 323);
	EXPECT_EQ(row.top, 3);
}

} // namespace
