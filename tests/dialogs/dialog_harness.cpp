// The dialog tests' harness (dialog_harness.h).
#include "dialog_harness.h"

#include <cstdlib>
#include <cstring>

#include "collection_builder.h"
#include "collections.h"
#include "drawing.h"
#include "fonts.h"
#include "shading_tables.h"
#include "string_lists.h"
#include "world_math.h"

dialog_harness_globals harness;

namespace {

// A copy of the fixture's encoding for the two screen hooks, which are plain functions and cannot
// reach the fixture.
int16_t harness_encoding = _32bit_encoding;

int16_t screen_bit_depth(void) { return harness_encoding == _32bit_encoding ? 32 : 16; }
int16_t screen_encoding(void) { return harness_encoding; }

struct stand_in_data
{
	int16_t colour, behaviour;
	char *text;
};

// What the new verb saw, for the completion that follows it.
uint16_t pending_flags = 0;

rgb_color baie_color(int16_t index)
{
	int16_t collection = get_collection_index(INTERNAL_DIALOG_ELEMENTS_COLLECTION_TAG);
	const color_table *table = collection == NONE ? nullptr : get_color_table(collection);
	// White stands in for a missing collection and for an index outside the table, so drawing has
	// a colour either way.
	if (!table || index < 0 || index >= table->color_count) return white;
	return table->colors[index];
}

intptr_t stand_in_handler(int16_t verb, dialog_data *dialog, int16_t item, void *parameters)
{
	stand_in_data *data = static_cast<stand_in_data *>(get_dialog_item_extra_data(dialog, item));
	// The data may be absent, in which case no behaviour bit counts as set.
	int16_t behaviour = data ? data->behaviour : 0;
	intptr_t answer = 0;
	switch (verb)
	{
		case _control_new_verb:
		{
			const param_control_new_verb *p = static_cast<const param_control_new_verb *>(parameters);
			stand_in_data *made = static_cast<stand_in_data *>(new_pointer_z(sizeof(stand_in_data)));
			made->colour = p->definition->bitmap_ids[0];
			made->behaviour = p->definition->bitmap_ids[1];
			size_t length = strlen(p->text);
			made->text = static_cast<char *>(new_pointer(length + 1));
			memcpy(made->text, p->text, length + 1);
			// Only these three flags are let through. They wait in a global because the control
			// itself is handed over only with the completion verb. This works as long as each
			// completion comes before the next control's new verb.
			pending_flags = p->definition->flags &
				(_control_requires_visible_click_time_flag | _control_has_no_delay_flag | _control_animates_despite_no_delay_flag);
			answer = reinterpret_cast<intptr_t>(made);
			break;
		}
		case _control_new_completion_verb:
			static_cast<param_control_new_completion_verb *>(parameters)->control->flags |= pending_flags;
			break;
		case _control_dispose_verb:
		{
			stand_in_data *gone = static_cast<stand_in_data *>(static_cast<param_control_dispose_verb *>(parameters)->data);
			// The text goes first, as its pointer lives in the record freed next.
			if (gone) dispose_pointer(gone->text);
			dispose_pointer(gone);
			break;
		}
		case _control_key_verb: answer = (behaviour & _stand_in_uses_keys) != 0; break;
		case _control_focus_verb:
			// Focus is accepted only when it is being gained; the answer to losing it is 0.
			answer = static_cast<param_control_focus_verb *>(parameters)->gaining_focus && (behaviour & _stand_in_accepts_focus);
			break;
		case _control_draw_verb:
		{
			const param_control_draw_verb *p = static_cast<const param_control_draw_verb *>(parameters);
			control_data *control = find_control(dialog, item);
			// Pressing shifts the fill by 8 entries, so colour 2 is drawn as 10. Frames use
			// entries 40 to 47 by item number, so items 1 and 9 share a frame colour.
			rgb_color fill = baie_color(int16_t(data->colour + (control->state == _control_pressed ? 8 : 0)));
			if (!(behaviour & _stand_in_transparent)) fill_rectangle_clipped(p->dialog_bitmap, &fill, &control->bounds, nullptr, 0, nullptr);
			rgb_color frame = baie_color(int16_t(40 + item % 8));
			frame_rectangle_clipped(p->dialog_bitmap, &frame, &control->bounds, nullptr, 0, nullptr);
			if (p->draw_flags & _control_focused_draw_flag)
			{
				rectangle2d inner = control->bounds;
				inset_rectangle2d(&inner, 2, 2);
				frame_rectangle_clipped(p->dialog_bitmap, &white, &inner, nullptr, 0, nullptr);
			}
			break;
		}
		case _control_requires_idle_time_verb:
		case _control_idle_verb: answer = (behaviour & _stand_in_wants_idle) != 0; break;
		case _control_wheel_verb: answer = (behaviour & _stand_in_uses_wheel) != 0; break;
		default: answer = default_control_handler(verb, dialog, item, parameters); break;
	}
	// Logged after the switch because the record needs the answer. The cases all break to here, so
	// verbs passed to the default handler are logged too.
	harness.verbs.push_back({verb, item, answer});
	return answer;
}

void harness_pass(void)
{
	++harness.passes;
	action_data action;
	// The script is used up before the feed is asked, and a feed that returns false ends the
	// input.
	if (harness.next_action < harness.script.size()) action = harness.script[harness.next_action++];
	else if (!harness.feed || !harness.feed(&action))
	{
		ADD_FAILURE() << "a modal run outlived its script";
		// Recording a failure does not leave the modal loop that called this pass, and with no
		// input left the loop might never end, so the process exits.
		exit(3);
	}
	// Input, then idle, then drawing: the frame of a pass already shows what its own action did.
	harness.used.push_back(harness.test->offer_for_pass(action));
	idle_dialogs();
	if (harness.test) harness.test->render_for_pass();
}

} // namespace

void record_hit(dialog_data *dialog, int16_t item)
{
	// Only records the hit and leaves the dialog open.
	harness.hits.push_back({dialog, item});
}

// ---------------------------------------------------------------- tags

std::string bina_bytes(rectangle2d bounds, const std::vector<bina_control> &controls, int16_t version)
{
	std::string bytes;
	// Values are cut to 16 bits and stored high byte first, so a top of -20 becomes the bytes FF
	// EC.
	auto put16 = [&](int32_t v) {
		char b[2];
		store_be16(b, uint16_t(v));
		bytes.append(b, 2);
	};
	auto put_rectangle = [&](const rectangle2d &r) {
		put16(r.top);
		put16(r.left);
		put16(r.bottom);
		put16(r.right);
	};
	// The header takes 12 bytes: version, control count and four bounds. Each control record takes
	// 24, so with two controls the texts start at offset 60.
	put16(version);
	put16(int32_t(controls.size()));
	put_rectangle(bounds);
	for (const bina_control &c : controls)
	{
		char b[4];
		store_be32(b, c.type);
		bytes.append(b, 4);
		put16(0);
		put16(c.item);
		put16(c.colour);
		put16(c.behaviour);
		put16(c.flags);
		put16(c.state);
		put_rectangle(c.bounds);
	}
	// The texts follow the last record in control order, each closed by a zero byte. A control
	// without text still adds its zero, which keeps later texts matched to their controls.
	for (const bina_control &c : controls) bytes.append(c.text).push_back(0);
	return bytes;
}

std::string ditl_bytes(const std::vector<std::string> &strings)
{
	std::string bytes;
	// The newline ends each string, so a string that contains one would read as two.
	for (const std::string &s : strings) bytes.append(s).push_back('\n');
	return bytes;
}

std::string baie_bytes(bool holes)
{
	// Only this builder's colour table is used; one_view_collection_bytes assembles the
	// collection.
	collection_builder builder;
	builder.colors.color_count = 64;
	for (int i = 0; i < 64; ++i)
	{
		// Distinct, visible colours: hue steps with alternating brightness.
		uint16_t r = uint16_t(((i * 37) % 64) * 1024), g = uint16_t(((i * 11 + 20) % 64) * 1024), b = uint16_t(((i * 23 + 40) % 64) * 1024);
		// 37, 11 and 23 are odd, so each channel runs through 64 different levels and no two
		// entries match. Entry 1 is 37888, 31744, 64512, and the largest level, 63 * 1024, still
		// fits 16 bits.
		builder.colors.colors[i] = {r, g, b, 0};
	}
	// Entry 0 becomes black. No other entry equals it, since red is 0 only there.
	builder.colors.colors[0] = {0, 0, 0, 0};
	std::vector<bitmap_pointer> bitmaps;
	for (int state = 0; state < NUMBER_OF_TILE_RECTANGLE_STATES; ++state)
	{
		bitmap_pointer tile = make_bitmap(8, 8, _8bit_encoding);
		for (int y = 0; y < 8; ++y) memset(tile->row_addresses[y], 1 + state, 8);
		if (holes && state == 0)
		{
			// Rows and columns 2 to 5 get index 0, and the flag makes those pixels transparent.
			// Only the first tile has the hole.
			for (int y = 2; y < 6; ++y) memset(tile->row_addresses[y] + 2, 0, 4);
			tile->flags |= _bitmap_color_key_transparency_flag;
		}
		bitmaps.push_back(std::move(tile));
	}
	// A single row in which pixel i holds palette index 20 + i, so dialog colour 3 comes from
	// entry 23. It has to be pushed after the tiles, because the colours sequence refers to bitmap
	// 9.
	bitmap_pointer colours = make_bitmap(NUMBER_OF_DIALOG_COLORS, 1, _8bit_encoding);
	for (int i = 0; i < NUMBER_OF_DIALOG_COLORS; ++i) colours->row_addresses[0][i] = uint8_t(20 + i);
	bitmaps.push_back(std::move(colours));
	std::vector<std::pair<std::string, std::vector<int16_t>>> sequences;
	// Sequences are found by position, so the ones no test here needs are filled with bitmap 0 to
	// keep the later indices right.
	for (int16_t index = 0; index <= _dialog_elements_colors; ++index)
	{
		if (index == _dialog_elements_sequence_dialog_background) sequences.push_back({"background", {0, 1, 2, 3, 4, 5, 6, 7, 8}});
		else if (index == _dialog_elements_colors) sequences.push_back({"colours", {9}});
		else sequences.push_back({"filler", {0}});
	}
	return one_view_collection_bytes(builder.colors, bitmaps, sequences);
}

std::string one_view_collection_bytes(const color_table &colors, const std::vector<bitmap_pointer> &bitmaps,
	const std::vector<std::pair<std::string, std::vector<int16_t>>> &sequences)
{
	collection_builder builder;
	builder.colors = colors;
	// The builder receives bare pointers, so the caller's bitmaps must live until the write below
	// is done.
	for (size_t i = 0; i < bitmaps.size(); ++i) builder.bitmaps.push_back({"bitmap " + std::to_string(i), bitmaps[i].get()});
	for (int16_t i = 0; i < int16_t(bitmaps.size()); ++i)
	{
		bitmap_instance_data instance{};
		// One instance per bitmap with the same index, so the numbers in a sequence's list serve
		// as bitmap numbers as well.
		instance.bitmap_index = i;
		instance.highres_bitmap_index = -1;
		builder.instances.push_back(instance);
	}
	for (const auto &[name, instances] : sequences)
	{
		collection_builder_sequence s{};
		s.name = name;
		s.data.flags = _sequence_has_frame_data_flag;
		s.data.pixels_to_world = 1 << 16;
		s.data.number_of_views = 1;
		// With a single view, the length of the instance list is the number of frames.
		s.data.frames_per_view = int16_t(instances.size());
		for (tag &sound : s.data.sound_tags) sound = NONE_TAG;
		s.frames.resize(instances.size());
		for (auto &frame : s.frames) frame.shadow_map_index = -1;
		s.instances = instances;
		builder.sequences.push_back(std::move(s));
	}
	std::vector<uint8_t> data;
	std::string error;
	// EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
	EXPECT_TRUE(collection_builder_write(builder, data, error)) << error;
	return std::string(data.begin(), data.end());
}

// ---------------------------------------------------------------- actions

action_data make_action(int16_t x, int16_t y, std::initializer_list<int32_t> flags, int32_t time_delta)
{
	action_data action = {};
	action.time_delta = time_delta;
	action.pointer = {x, y};
	// The record was zeroed, and 0 would read as a character or key code, so both are set to NONE.
	action.ascii_code = NONE;
	action.key_code = NONE;
	for (int32_t bit : flags) set_action_flag(&action, bit);
	return action;
}

action_data key_action(int16_t key_code, int16_t ascii_code, std::initializer_list<int32_t> flags, int32_t time_delta)
{
	// The pointer is far off the screen, so a key action does not also point at a control.
	action_data action = make_action(-1000, -1000, flags, time_delta);
	action.key_code = key_code;
	action.ascii_code = ascii_code;
	return action;
}

int16_t key_code_of(char c)
{
	static const char *const rows[] = {"1234567890", "qwertyuiop", "asdfghjkl", "zxcvbnm"};
	static const int16_t first_codes[] = {17, 31, 45, 58};
	if (c == ' ') return _key_space;
	// Codes run on along each keyboard row: t is the fifth letter of the second row, 31 + 4 = 35.
	// Characters outside the rows, capitals among them, give -1.
	for (int row = 0; row < 4; ++row)
		if (const char *at = strchr(rows[row], c)) return int16_t(first_codes[row] + (at - rows[row]));
	return -1;
}

void type_text(std::vector<action_data> &script, const char *text)
{
	for (const char *c = text; *c; ++c) script.push_back(key_action(key_code_of(*c), *c));
}

void press_key(std::vector<action_data> &script, int16_t key_code)
{
	script.push_back(key_action(key_code));
	// The idle actions outlast the press feedback, so the hit is reported before the next scripted
	// input arrives.
	for (int i = 0; i < 12; ++i) script.push_back(make_action(-1000, -1000));
}

std::vector<action_data> click_actions(int16_t x, int16_t y, int32_t hold)
{
	// The click bit is set in the first action only. A hold of 3 gives five actions: the press,
	// three with the button down and the release.
	std::vector<action_data> actions = {make_action(x, y, {_left_mouse_click_bit, _left_mouse_down_bit})};
	for (int32_t i = 0; i < hold; ++i) actions.push_back(make_action(x, y, {_left_mouse_down_bit}));
	actions.push_back(make_action(x, y));
	return actions;
}

void append_item_click(std::vector<action_data> &script, tag dialog_tag, int16_t item)
{
	// Opens the dialog briefly, just to measure where the item lies. The tags must already be
	// open, and the point fits only if the tested dialog is opened centred as well.
	dialog_data *probe = new_dialog(dialog_tag, nullptr, nullptr, NONE, _dialog_is_centered_flag);
	ASSERT_NE(probe, nullptr);
	rectangle2d bounds;
	get_dialog_item_bounds(probe, item, &bounds);
	// Item bounds are relative to the dialog: edges at 20 and 100 give a centre of 60, to which
	// the dialog's left is added.
	const int16_t x = int16_t(probe->bounds.left + (bounds.left + bounds.right) / 2);
	const int16_t y = int16_t(probe->bounds.top + (bounds.top + bounds.bottom) / 2);
	dispose_dialog(probe);
	for (const action_data &action : click_actions(x, y)) script.push_back(action);
	for (int i = 0; i < 12; ++i) script.push_back(make_action(-1000, -1000));
}

// ---------------------------------------------------------------- the fixture

void dialog_test::SetUp()
{
	tag_system_test::SetUp();
	// Clears what an earlier test left in the log and script, then names this fixture before
	// anything can run a pass.
	harness = {};
	harness.test = this;
	harness_encoding = encoding;
	shapes_hooks hooks = {};
	hooks.active_screen_bit_depth = screen_bit_depth;
	hooks.active_screen_encoding = screen_encoding;
	shapes_set_hooks(&hooks);
	reset_shading_table_permutation_data();
	initialize_world(); // the trigonometric tables of the colour picker's wheel
	preinitialize_definitions();
	initialize_string_definitions();
	initialize_font_definitions();
	initialize_shapes();
	register_dialogs_with_world();
	register_vael_controls();
	register_control_handler(STAND_IN_TAG, stand_in_handler);
	dialog_shell_services services = {};
	services.update_everything = harness_pass;
	register_dialog_shell_services(&services);
	screen = make_bitmap(640, 480, encoding);
}

void dialog_test::TearDown()
{
	// Dialogs close first, while the control handlers, fonts and shapes they rely on are still
	// there. The definitions are then released in the reverse of the order in which they were set
	// up.
	close_all_dialogs();
	reset_dialog_shell_services();
	dispose_shapes_from_old_map();
	dispose_font_definitions_from_old_map();
	dispose_string_definitions_from_old_map();
	shapes_set_hooks(nullptr);
	harness.test = nullptr;
	tag_system_test::TearDown();
}

void dialog_test::open_dialog_tags(std::vector<packed_tag> tags, bool holes)
{
	// Added to each set because dialogs take their background tiles and colours from this
	// collection. The list is taken by value, so the caller's stays as it was.
	tags.push_back({make_tag(".256"), INTERNAL_DIALOG_ELEMENTS_COLLECTION_TAG, "dialog elements", COLLECTION_VERSION_NUMBER, baie_bytes(holes)});
	open_tags(tags);
	initialize_string_definitions_for_new_map();
	initialize_font_definitions_for_new_map();
	initialize_shapes_for_new_map();
}

void dialog_test::open_demo_tags(void)
{
	const std::filesystem::path demo_tags = std::filesystem::path(VAEL_GAME_DIR) / "tags";
	// Checked before the folder is emptied. A failed ASSERT returns from this helper only, and the
	// test that called it goes on.
	ASSERT_TRUE(std::filesystem::exists(demo_tags / "large install")) << "the demo data are not built";
	// Tests work on a fresh copy, so the built demo data stay untouched and no older tags mix in.
	std::filesystem::remove_all(folder / "tags");
	std::filesystem::copy(demo_tags, folder / "tags", std::filesystem::copy_options::recursive);
	ASSERT_TRUE(tag_files_initialize());
	ASSERT_TRUE(tag_files_open(false, nullptr, 0, -1));
	reset_error_state();
	initialize_string_definitions_for_new_map();
	initialize_font_definitions_for_new_map();
	initialize_shapes_for_new_map();
}

packed_tag dialog_test::bina(const char *name, rectangle2d bounds, const std::vector<bina_control> &controls, int16_t version)
{
	// The first four characters of the name become the tag, so the name needs at least four.
	return {DIALOG_GROUP_TAG, make_tag(name[0], name[1], name[2], name[3]), name, 1, bina_bytes(bounds, controls, version)};
}

packed_tag dialog_test::ditl(const char *name, const std::vector<std::string> &strings)
{
	return {make_tag("ditl"), make_tag(name[0], name[1], name[2], name[3]), name, 1, ditl_bytes(strings)};
}

bool dialog_test::offer_for_pass(const action_data &action)
{
	action_data copy = action;
	// The handlers take a changeable action, hence the copy. Once the modal loop claims the
	// action, the dialogs are not offered it.
	return modal_loop_handled_action(&copy) || dialogs_handled_action(&copy);
}

void dialog_test::render_for_pass(void)
{
	render_dialogs(screen.get());
}

bool dialog_test::offer(const action_data &action)
{
	return offer_for_pass(action);
}

void dialog_test::run_passes(const std::vector<action_data> &actions)
{
	// The index must go back to 0 with the new script. A modal loop opened during a pass draws
	// from this same script.
	harness.script = actions;
	harness.next_action = 0;
	while (harness.next_action < harness.script.size()) update_everything();
}

void dialog_test::render(void)
{
	render_dialogs(screen.get());
}

void dialog_test::expect_frame(uint32_t expected, const std::string &name)
{
	std::string folder = std::string(VAEL_BINARY_DIR) + "/dialog_frames";
	// A folder that cannot be made is ignored, since the picture is only for viewing and the
	// checksum decides.
	std::error_code ignored;
	std::filesystem::create_directories(folder, ignored);
	std::string full = name + (encoding == _32bit_encoding ? "_32" : "_565");
	// Written before the comparison, so a failing frame can be looked at.
	write_bmp_file(screen.get(), folder + "/" + full + ".bmp");
	uint32_t actual = image_checksum(screen.get());
	EXPECT_EQ(actual, expected) << full << ": checksum 0x" << std::hex << actual;
}

std::vector<int16_t> dialog_test::verbs_for(int16_t item, int16_t verb) const
{
	std::vector<int16_t> answers;
	for (const verb_record &record : harness.verbs)
		if (record.item == item && record.verb == verb) answers.push_back(int16_t(record.answer));
	return answers;
}

std::vector<int16_t> dialog_test::items_in_list(dialog_data *dialog) const
{
	std::vector<int16_t> items;
	// Follows the dialog's own list order, which need not be that of the item numbers.
	for (control_data *control = get_first_dialog_control(dialog); control; control = control->next) items.push_back(control->item_id);
	return items;
}
