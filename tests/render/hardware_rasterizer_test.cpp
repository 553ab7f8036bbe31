// The hardware rasterizer layer without a display: a recording back end in
// place of OpenGL shows which operations reach it for which rasterizer code
// or destination encoding, and what every other code answers.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../foundation/core_test_support.h"
#include "bitmaps.h"
#include "hardware_hooks.h"
#include "hardware_rasterizer.h"
#include "rasterizer_codes.h"
#include "render_services.h"

namespace
{

// ---------------------------------------------------------------- the recording back end

std::vector<std::string> calls;
// The answer the recorded "initialize" gives; a test sets it false to play a back end that refuses
// a map.
bool back_end_map_start = true;
// Only its address matters: the read-back test compares pointers to see that the back end's own
// bitmap is handed on.
bitmap_data read_back_bitmap = {};

// Writes top, left, bottom, right, the order in which rectangle2d is initialized here, so {1, 2,
// 3, 4} becomes "1 2 3 4". Points are written x first, so the two orders differ in the expected
// strings.
std::string rectangle_text(const rectangle2d *r)
{
	return std::to_string(r->top) + " " + std::to_string(r->left) + " " + std::to_string(r->bottom) + " " + std::to_string(r->right);
}

// The entries are matched to opengl_backend_procs by position, so their order must follow that
// structure. The lambdas capture nothing, which lets them serve as plain function pointers, and
// they report through the global list instead. Each call adds one string, so comparing the list
// checks which operations ran, their order and the recorded arguments together.
const opengl_backend_procs recording_back_end = {
	[] {
		calls.push_back("initialize");
		return back_end_map_start;
	},
	[] { calls.push_back("mesh"); },
	[] { calls.push_back("dispose"); },
	[](view_data *, render_surface_list *) { calls.push_back("scene"); },
	[] { calls.push_back("clear"); },
	[] { calls.push_back("swap"); },
	[](const rectangle2d *bounds) {
		calls.push_back("read " + rectangle_text(bounds));
		return &read_back_bitmap;
	},
	[](int16_t interval) { calls.push_back("vsync " + std::to_string(interval)); },
	[](bitmap_data *, int16_t character, uint32_t, int16_t x, int16_t y, int16_t atlas_x, int16_t atlas_y, int16_t width, int16_t height) {
		calls.push_back("character " + std::to_string(character) + " at " + std::to_string(x) + " " + std::to_string(y) + " from " +
			std::to_string(atlas_x) + " " + std::to_string(atlas_y) + " " + std::to_string(width) + " x " + std::to_string(height));
	},
	[](bitmap_data *, uint32_t, const point2d *, const point2d *) { calls.push_back("line"); },
	[](bitmap_data *, uint32_t, int16_t left, int16_t right, int16_t top, int16_t bottom) {
		calls.push_back("fill " + std::to_string(left) + " " + std::to_string(right) + " " + std::to_string(top) + " " + std::to_string(bottom));
	},
	[](bitmap_data *, uint32_t, const point2d *, int16_t count) { calls.push_back("polygon " + std::to_string(count)); },
	[](bitmap_data *, bitmap_data *, const void *, const rectangle2d *from, const rectangle2d *to, uint16_t transparency, bool smooth) {
		// The transparency is written in decimal, so 0x8000 passed by a test is expected as 32768.
		calls.push_back("stretch " + rectangle_text(from) + " to " + rectangle_text(to) + " transparency " + std::to_string(transparency) +
			(smooth ? " smooth" : " sharp"));
	},
	[](bitmap_data *, const rectangle2d *bounds, uint16_t transparency) {
		calls.push_back("picture " + rectangle_text(bounds) + " transparency " + std::to_string(transparency));
	},
	[](const render_dialog_rasterization *data, int16_t index) {
		// The index is what tells the bars apart in the list: the status bar arrives as 0 and the
		// control bar as 3.
		calls.push_back("bar " + std::to_string(index) + " at " + std::to_string(data->origin.x) + " " + std::to_string(data->origin.y));
	},
};

// ---------------------------------------------------------------- the screen

render_active_screen screen_record = {_32bit_encoding, _rasterizer_opengl, 32, false};
// Hands out the live record, so a test switches the rasterizer by assigning
// screen_record.rasterizer_code, with no new registration.
render_active_screen *active_screen(void) { return &screen_record; }
// Null until a test allocates one, which plays a screen that has no back buffer to give. TearDown
// frees it and sets it to null again.
bitmap_data *software_backbuffer = nullptr;
// Counts releases so a test can check that each back buffer obtained is given back once.
int32_t backbuffer_releases = 0;
bitmap_data *linear_backbuffer(const rectangle2d *) { return software_backbuffer; }
void release_linear_backbuffer(void) { ++backbuffer_releases; }

// ---------------------------------------------------------------- dialogs

struct test_dialog
{
	const char *name;
	rectangle2d bounds;
	// The services hand out the address of this field, so the rasterizer can put a bitmap it makes
	// here. The dialogs are globals, so the fixture must free the picture after each test.
	bitmap_data *picture;
	bool transparent;
};
// Top 440, left 0, bottom 480, right 64: a bar 64 wide and 40 high, which are the sizes expected
// of its picture.
test_dialog status_bar = {"status", {440, 0, 480, 64}, nullptr, false};
test_dialog control_bar = {"control", {0, 0, 40, 64}, nullptr, false};
// A dialog_data pointer here is really a test_dialog under another type. It may only be passed
// along and cast back; reading dialog_data fields through it would read the wrong object.
test_dialog *dialog_of(dialog_data *dialog) { return reinterpret_cast<test_dialog *>(dialog); }
dialog_data *as_dialog(test_dialog *dialog) { return reinterpret_cast<dialog_data *>(dialog); }
// When false the services answer null for both bars, as on a screen without them.
bool bars_present = true;

const render_hardware_dialog_services test_dialogs = {
	[](dialog_data *dialog, rectangle2d *bounds) { *bounds = dialog_of(dialog)->bounds; },
	[](dialog_data *dialog) { return &dialog_of(dialog)->picture; },
	[](dialog_data *dialog) { return dialog_of(dialog)->transparent; },
	// The dirty part: pixel (1, 0) only, 0x11 in each byte.
	[](bitmap_data *destination, dialog_data *dialog) {
		// Byte 4 is where the second pixel starts at four bytes a pixel. Everything else is left
		// as it was, so a test can tell a picture that was cleared beforehand from one that was
		// not.
		memset(destination->row_addresses[0] + 4, 0x11, 4);
		calls.push_back(std::string("draw ") + dialog_of(dialog)->name);
	},
	[](dialog_data *dialog, render_dialog_rasterization *data) {
		*data = {dialog, {dialog_of(dialog)->bounds.left, dialog_of(dialog)->bounds.top}, dialog_of(dialog)->picture, 0};
	},
	[] { return bars_present ? as_dialog(&status_bar) : nullptr; },
	[] { return bars_present ? as_dialog(&control_bar) : nullptr; },
};

// The search resumes one character after each match, so overlapping matches count too: "aa" is
// found twice in "aaa".
int32_t count_of(const std::string &text, const std::string &word)
{
	int32_t count = 0;
	for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++count;
	return count;
}

} // namespace

// Starts each test on the OpenGL code with the recording back end installed, an empty call list
// and no pictures. The records it works on are globals, so SetUp and TearDown together must put
// back whatever a test may change.
class hardware_rasterizer_test : public logged_test
{
protected:
	void SetUp() override
	{
		logged_test::SetUp();
		// A fatal failure in the base SetUp only returns from that function, so it has to be asked
		// about here before going on.
		if (HasFatalFailure()) return;
		screen_record = {_32bit_encoding, _rasterizer_opengl, 32, false};
		render_screen_services screen = {};
		screen.active_screen = active_screen;
		screen.get_linear_backbuffer = linear_backbuffer;
		screen.release_linear_backbuffer = release_linear_backbuffer;
		register_render_screen_services(&screen);
		ASSERT_TRUE(install_hardware_rasterizer(&recording_back_end));
		// Cleared after the install, so that a test sees only the calls it causes itself.
		calls.clear();
		back_end_map_start = true;
		bars_present = true;
		backbuffer_releases = 0;
		// Both bitmaps are zeroed but for the encoding and have no rows. They can show where a
		// call is sent, but nothing may draw into them.
		frame_buffer = {};
		frame_buffer.encoding = _opengl_frame_buffer_encoding;
		software = {};
		software.encoding = _32bit_encoding;
	}

	void TearDown() override
	{
		// The registrations outlive the fixture object, so they are taken back here and the next
		// test begins from its own.
		install_hardware_rasterizer(nullptr);
		register_render_hardware_dialog_services(nullptr);
		for (test_dialog *dialog : {&status_bar, &control_bar})
		{
			// Reached with null in tests that never draw a dialog. The field is nulled afterwards
			// so that the next test makes a new picture and does not draw into freed memory.
			dispose_pointer(dialog->picture);
			dialog->picture = nullptr;
			dialog->transparent = false;
		}
		dispose_pointer(software_backbuffer);
		software_backbuffer = nullptr;
		logged_test::TearDown();
	}

	// Counts over the whole log, which keeps growing during a test. Checks after the first halt
	// therefore compare with a count taken just before the call.
	int32_t halts(void) const { return count_of(log_text(), "halt"); }

	bitmap_data frame_buffer{}; // stands for the OpenGL frame buffer (encoding 16)
	bitmap_data software{}; // a bitmap of pixels
};

TEST_F(hardware_rasterizer_test, code_4_reaches_the_back_end_and_every_other_code_halts_with_its_neutral_answer)
{
	struct row
	{
		const char *name;
		// Calls that return nothing use the comma operator to run first and then yield an empty
		// string, so every row has the same signature.
		std::function<std::string(void)> call; // the answer, as text
		const char *code_4_call; // what the back end sees with code 4 (none: nothing)
		std::string code_4_answer;
		// Some operations are quietly ignored under the other codes and some log a halt; in both
		// cases the back end must see nothing.
		bool other_codes_halt;
		std::string other_answer;
	};
	const rectangle2d bounds = {1, 2, 3, 4};
	const row rows[] = {
		{"map start", [] { return std::to_string(initialize_hardware_rasterizer_for_new_map()); }, "initialize", "1", true, "0"},
		{"mesh parameters", [] { return initialize_hardware_rasterizer_mesh_parameters_for_new_map(), std::string(); }, "mesh", "", false, ""},
		{"map end", [] { return dispose_hardware_rasterizer_from_old_map(), std::string(); }, "dispose", "", true, ""},
		{"back-buffer clear", [] { return std::to_string(clear_linear_backbuffer_hardware()); }, "clear", "1", false, "0"},
		{"screen update", [] { return update_screen_hardware(), std::string(); }, "swap", "", true, ""},
		{"read back", [&bounds] { return std::to_string(copy_bits_from_render_view_hardware(&bounds) == &read_back_bitmap); },
			"read 1 2 3 4", "1", true, "0"},
		{"vsync", [] { return render_set_vsync_interval(2), std::string(); }, "vsync 2", "", false, ""},
		{"frame brackets", [] { return render_begin_hardware(), render_end_hardware(0), std::string(); }, nullptr, "", false, ""},
		{"preload", [] { return preload_bitmap_into_cache_hardware(nullptr), std::string(); }, nullptr, "", false, ""},
	};
	for (const row &r : rows)
		for (int16_t code = 0; code < NUMBER_OF_RASTERIZER_CODES; ++code)
		{
			SCOPED_TRACE(std::string(r.name) + ", code " + std::to_string(code));
			// The code is changed under an installed back end, so each answer must come from
			// reading the active screen at the time of the call.
			screen_record.rasterizer_code = code;
			calls.clear();
			const int32_t halts_before = halts();
			const std::string answer = r.call();
			if (code == _rasterizer_opengl)
			{
				// The null check is needed because a std::string cannot be built from a null
				// pointer; a row without a call expects an empty list.
				EXPECT_EQ(calls, r.code_4_call ? std::vector<std::string>{r.code_4_call} : std::vector<std::string>{});
				EXPECT_EQ(answer, r.code_4_answer);
				EXPECT_EQ(halts(), halts_before);
			}
			else
			{
				EXPECT_TRUE(calls.empty());
				EXPECT_EQ(answer, r.other_answer);
				EXPECT_EQ(halts(), halts_before + (r.other_codes_halt ? 1 : 0));
			}
		}

	// The back end's refusal of a map comes through; without a back end code 4 halts too.
	screen_record.rasterizer_code = _rasterizer_opengl;
	// The code is right and the back end is there, so the false answer can only be the one the
	// back end gave.
	back_end_map_start = false;
	EXPECT_FALSE(initialize_hardware_rasterizer_for_new_map());
	install_hardware_rasterizer(nullptr);
	// The refused map start was itself recorded, so the list is emptied before checking that
	// nothing arrives without a back end.
	calls.clear();
	const int32_t halts_before = halts();
	EXPECT_FALSE(initialize_hardware_rasterizer_for_new_map());
	EXPECT_EQ(copy_bits_from_render_view_hardware(&bounds), nullptr);
	EXPECT_FALSE(clear_linear_backbuffer_hardware());
	EXPECT_TRUE(calls.empty());
	// Three calls but two halts: map start and read back log one each, while the back-buffer clear
	// just answers false, as it does under the other codes.
	EXPECT_EQ(halts(), halts_before + 2);
}

TEST_F(hardware_rasterizer_test, no_code_offers_a_linear_back_buffer_and_only_codes_1_to_5_release_the_render_bitmap)
{
	// Runs one past the last code, so a value outside the table is checked as well.
	for (int16_t code = 0; code < NUMBER_OF_RASTERIZER_CODES + 1; ++code)
	{
		SCOPED_TRACE(code);
		screen_record.rasterizer_code = code;
		int32_t before = halts();
		EXPECT_EQ(get_linear_backbuffer_hardware(nullptr), nullptr);
		release_linear_backbuffer_hardware();
		// One halt comes from asking for the buffer and one from releasing it.
		EXPECT_EQ(halts(), before + 2);
		before = halts();
		release_render_bitmap_hardware();
		EXPECT_EQ(halts(), before + (code >= 1 && code <= 5 ? 0 : 1));
	}
	EXPECT_TRUE(calls.empty());
}

TEST_F(hardware_rasterizer_test, the_frame_buffer_record_is_rewritten_for_each_bounds)
{
	// Top 10, left 20, bottom 250, right 340: the width is 340 - 20 = 320 and the height 250 - 10
	// = 240.
	const rectangle2d game = {10, 20, 250, 340};
	bitmap_data *record = initialize_render_bitmap_hardware(&game);
	ASSERT_NE(record, nullptr);
	EXPECT_EQ(record->x0, 20);
	EXPECT_EQ(record->y0, 10);
	EXPECT_EQ(record->width, 320);
	EXPECT_EQ(record->height, 240);
	EXPECT_EQ(record->flags, 32);
	EXPECT_EQ(record->logical_bit_depth, -1);
	EXPECT_EQ(record->encoding, _opengl_frame_buffer_encoding);
	// The frame buffer's pixels are not in memory, so code given this record must go by its
	// encoding and never follow its rows.
	EXPECT_EQ(record->row_addresses[0], nullptr);
	EXPECT_EQ(halts(), 0);
	// The software code: the same record zeroed, encoding 0, and "halt".
	screen_record.rasterizer_code = _rasterizer_software;
	const rectangle2d whole = {0, 0, 480, 640};
	// The same address comes back, so a pointer kept from an earlier call now shows the new bounds
	// and encoding.
	EXPECT_EQ(initialize_render_bitmap_hardware(&whole), record);
	EXPECT_EQ(record->encoding, 0);
	EXPECT_EQ(record->x0, 0);
	EXPECT_EQ(record->width, 640);
	EXPECT_EQ(halts(), 1);
}

TEST_F(hardware_rasterizer_test, formats_and_capabilities_by_code_and_device)
{
	// The devices differ in the version word, 1 and 5 against 2 and 1 in its high and low halves,
	// and in the flag after it. Of the capabilities asked of both, only high resolution answers
	// differently.
	device_info_opengl version_15 = {0x10005, false, "r", "v"}, version_21 = {0x20001, true, "r", "v"};
	for (int16_t code = 0; code < NUMBER_OF_RASTERIZER_CODES; ++code)
	{
		SCOPED_TRACE(code);
		const bool opengl = code == _rasterizer_opengl;
		EXPECT_EQ(rasterizer_requires_hardware_format_cache(code), code >= 1);
		EXPECT_FALSE(rasterizer_supports_gamma(code, &version_21)); // the display device offers none
		// Starts false so that the true checked below must have been written by the call.
		bool needs_32bit = false;
		EXPECT_TRUE(rasterizer_supports_32bit(code, &version_15, &needs_32bit));
		EXPECT_TRUE(needs_32bit);
		EXPECT_TRUE(rasterizer_supports_32bit(code, &version_15, nullptr));
		// Fog and vsync are asked without a device, so their answers rest on the code alone.
		EXPECT_EQ(rasterizer_supports_fog(code, nullptr), code == 3 || opengl);
		EXPECT_EQ(rasterizer_supports_highres(code, &version_21), opengl);
		EXPECT_FALSE(rasterizer_supports_highres(code, &version_15));
		EXPECT_FALSE(rasterizer_supports_highres(code, nullptr));
		EXPECT_EQ(rasterizer_supports_vsync(code, nullptr), opengl);

		// The shapes' format: 32-bit for OpenGL, none and "halt" otherwise;
		// the frame buffer's is 32-bit always, with "halt" off OpenGL.
		screen_record.rasterizer_code = code;
		int32_t before = halts();
		int16_t depth = 0, encoding = 0;
		get_shapes_bit_depth_and_encoding_hardware(&depth, &encoding);
		EXPECT_EQ(depth, opengl ? 32 : int16_t(NONE));
		EXPECT_EQ(encoding, opengl ? int16_t(_32bit_encoding) : int16_t(NONE));
		// Null outputs are accepted, but the call still halts off OpenGL, which makes two halts
		// with the one above.
		get_shapes_bit_depth_and_encoding_hardware(nullptr, nullptr);
		EXPECT_EQ(halts(), before + (opengl ? 0 : 2));
		before = halts();
		// Reset so that the 32-bit answer cannot be left over from the shapes' format, which is
		// the same on OpenGL.
		depth = encoding = 0;
		get_framebuffer_bit_depth_and_encoding_hardware(&depth, &encoding);
		EXPECT_EQ(depth, 32);
		EXPECT_EQ(encoding, _32bit_encoding);
		EXPECT_EQ(halts(), before + (opengl ? 0 : 1));
	}
	EXPECT_FALSE(rasterizer_requires_square_textures());
	// Tries values on both sides of the range; the frame buffer's own encoding, 16, lies within
	// it.
	for (int16_t encoding = 0; encoding < 20; ++encoding) EXPECT_EQ(is_hardware_encoding(encoding), encoding >= 13 && encoding <= 17) << encoding;
}

TEST_F(hardware_rasterizer_test, two_d_drawing_goes_by_the_destination_encoding)
{
	// Whatever the active code, a frame-buffer destination forwards.
	screen_record.rasterizer_code = _rasterizer_software;
	const point2d a = {1, 2}, b = {3, 4}, polygon[3] = {{0, 0}, {5, 0}, {0, 5}};
	bitmap_data source = {};
	const rectangle2d from = {2, 4, 7, 14}, to = {0, 0, 50, 60};
	const point2d at = {3, 7};
	// The same six calls go to both destinations, so any difference in outcome comes from the
	// destination's encoding or the active code, which are set against each other on purpose.
	auto draw_all = [&](bitmap_data *destination) {
		draw_line_hardware(destination, 0xFFFFFFFFu, &a, &b);
		fill_rectangle_hardware(destination, 0xFF000000u, 5, 6, 7, 8);
		fill_polygon_hardware(destination, 0xFF000000u, polygon, 3);
		draw_character_to_hardware_frame_buffer(destination, 'A', 0xFFFFFFFFu, 10, 11, 12, 13, 6, 9);
		stretch_copy_bitmap_hardware(destination, &source, nullptr, &from, &to, 0x8000, true);
		// 10 x 5 from (4, 2) put at (3, 7): left 3, top 7, right 13, bottom 12, unscaled.
		copy_bitmap_hardware(destination, &source, nullptr, &from, &at, 0x4000);
	};
	draw_all(&frame_buffer);
	// The last entry is the unscaled copy: it arrives as a stretch whose target has the source's
	// size, written top first as 7 3 12 13.
	EXPECT_EQ(calls, (std::vector<std::string>{"line", "fill 5 6 7 8", "polygon 3", "character 65 at 10 11 from 12 13 6 x 9",
						 "stretch 2 4 7 14 to 0 0 50 60 transparency 32768 smooth", "stretch 2 4 7 14 to 7 3 12 13 transparency 16384 sharp"}));
	EXPECT_EQ(halts(), 0);

	// A bitmap of pixels, even on the OpenGL screen, halts at each.
	screen_record.rasterizer_code = _rasterizer_opengl;
	calls.clear();
	draw_all(&software);
	EXPECT_TRUE(calls.empty());
	// One halt for each of the six calls, so the copy that becomes a stretch must not log twice.
	EXPECT_EQ(halts(), 6);
}

TEST_F(hardware_rasterizer_test, the_first_frame_of_a_map_sends_both_bars_whatever_they_show)
{
	register_render_hardware_dialog_services(&test_dialogs);
	view_data view = {};
	view.screen = &frame_buffer;
	render_surface_list surfaces = {};
	// Starting a map is what marks the bars as not yet sent; the frames below depend on it.
	ASSERT_TRUE(initialize_hardware_rasterizer_for_new_map());
	EXPECT_FALSE(hardware_status_bars_downloaded());
	calls.clear();
	rasterize_scene_hardware(&view, &surfaces);
	// Each bar is drawn before it is sent, since sending needs its picture, and both come before
	// the scene.
	EXPECT_EQ(calls, (std::vector<std::string>{"draw status", "bar 0 at 0 440", "draw control", "bar 3 at 0 0", "scene"}));
	EXPECT_TRUE(hardware_status_bars_downloaded());
	calls.clear();
	rasterize_scene_hardware(&view, &surfaces);
	EXPECT_EQ(calls, std::vector<std::string>{"scene"});

	// A new map sends them again; without bars the frame is just drawn. A
	// screen that is not the frame buffer halts after the bars.
	ASSERT_TRUE(initialize_hardware_rasterizer_for_new_map());
	bars_present = false;
	calls.clear();
	rasterize_scene_hardware(&view, &surfaces);
	EXPECT_EQ(calls, std::vector<std::string>{"scene"});
	// Finding no bars still counts as done, so later frames of the map do not look for them again.
	EXPECT_TRUE(hardware_status_bars_downloaded());
	ASSERT_TRUE(initialize_hardware_rasterizer_for_new_map());
	bars_present = true;
	// The active code is still OpenGL, so the bars are sent, but the scene is refused because it
	// goes by the encoding of the view's screen.
	view.screen = &software;
	calls.clear();
	rasterize_scene_hardware(&view, &surfaces);
	EXPECT_EQ(calls, (std::vector<std::string>{"draw status", "bar 0 at 0 440", "draw control", "bar 3 at 0 0"}));
	EXPECT_EQ(halts(), 1);
}

TEST_F(hardware_rasterizer_test, dialog_pictures_are_made_once_and_cleared_only_when_transparent)
{
	register_render_hardware_dialog_services(&test_dialogs);
	for (bool transparent : {false, true})
	{
		SCOPED_TRACE(transparent ? "transparent" : "opaque");
		test_dialog &dialog = status_bar;
		dialog.transparent = transparent;
		// The second round would otherwise find the first round's picture and never reach the step
		// that makes one.
		dispose_pointer(dialog.picture);
		dialog.picture = nullptr;
		draw_dialog_hardware(as_dialog(&dialog));
		ASSERT_NE(dialog.picture, nullptr);
		bitmap_data *picture = dialog.picture;
		EXPECT_EQ(picture->width, 64);
		EXPECT_EQ(picture->height, 40);
		EXPECT_EQ(picture->encoding, screen_record.encoding);
		EXPECT_TRUE(picture->flags & _bitmap_changed_flag); // never shown with a freed picture's texture
		// What an earlier drawing left: 0xAB everywhere but the dirty pixel.
		for (int16_t y = 0; y < picture->height; ++y) memset(picture->row_addresses[y], 0xAB, size_t(picture->bytes_per_row));
		// The same address must come back: a new bitmap for each drawing would lose what earlier
		// drawings left in it.
		draw_dialog_hardware(as_dialog(&dialog));
		EXPECT_EQ(dialog.picture, picture);
		// A transparent dialog has to start from zero or old pixels would show through, while an
		// opaque one keeps the parts that were not drawn again.
		const uint8_t kept = transparent ? 0 : 0xAB;
		int32_t wrong = 0;
		for (int16_t y = 0; y < picture->height; ++y)
			for (int16_t x = 0; x < picture->bytes_per_row; ++x)
			{
				const bool dirty = y == 0 && x >= 4 && x < 8;
				// Adds up the differing bytes and checks once, since a check per byte could print
				// thousands of failures. The loop covers bytes_per_row, so any padding must be
				// cleared or kept like the pixels.
				wrong += picture->row_addresses[y][x] != (dirty ? 0x11 : kept);
			}
		EXPECT_EQ(wrong, 0);
	}
}

TEST_F(hardware_rasterizer_test, dialogs_are_shown_by_the_code_of_the_screen)
{
	register_render_hardware_dialog_services(&test_dialogs);
	// Must come before the data is fetched: the service copies the picture pointer, which is null
	// until the first drawing makes the picture.
	draw_dialog_hardware(as_dialog(&status_bar));
	render_dialog_rasterization data;
	render_get_rasterization_data_for_dialog(as_dialog(&status_bar), &data);
	const rectangle2d fullscreen = {0, 0, 480, 640};

	// OpenGL: the picture over the dialog's bounds, opaque.
	EXPECT_TRUE(rasterize_dialog_hardware(&data, &fullscreen));
	// Only the earlier explicit drawing appears as "draw status"; showing the dialog uses the
	// finished picture and does not draw it again.
	EXPECT_EQ(calls, (std::vector<std::string>{"draw status", "picture 440 0 480 64 transparency 0"}));
	screen_record.rasterizer_code = _rasterizer_dx11;
	calls.clear();
	EXPECT_FALSE(rasterize_dialog_hardware(&data, &fullscreen));
	EXPECT_TRUE(calls.empty());

	// Software: copied into the linear back buffer at the origin, which is released.
	screen_record.rasterizer_code = _rasterizer_software;
	// The count of one release after the next call also shows that nothing is released when no
	// buffer was obtained.
	EXPECT_FALSE(rasterize_dialog_hardware(&data, &fullscreen)); // no back buffer yet
	software_backbuffer = new_bitmap(64, 480, 0, _32bit_encoding, 0);
	// 64 pixels of four bytes make 256 bytes a row.
	for (int16_t y = 0; y < 480; ++y) memset(software_backbuffer->row_addresses[y], 0, 256);
	EXPECT_TRUE(rasterize_dialog_hardware(&data, &fullscreen));
	EXPECT_EQ(backbuffer_releases, 1);
	// The dirty pixel is at row 0, byte 4 of the picture; with the origin at (0, 440) it lands in
	// row 440 at the same byte.
	EXPECT_EQ(software_backbuffer->row_addresses[440][4], 0x11);
	EXPECT_EQ(halts(), 0);
	EXPECT_EQ(count_of(log_text(), "assert"), 0);
	// A mismatched pixel shift is logged and copied all the same.
	software_backbuffer->row_addresses[440][4] = 0;
	software_backbuffer->pixel_upshift = 1;
	// The pixel was zeroed first, so finding 0x11 again proves that this call copied despite the
	// logged mismatch.
	EXPECT_TRUE(rasterize_dialog_hardware(&data, &fullscreen));
	EXPECT_NE(log_text().find("linear_backbuffer->pixel_upshift==dialog_rasterization->bitmap->pixel_upshift"), std::string::npos);
	EXPECT_EQ(software_backbuffer->row_addresses[440][4], 0x11);
	EXPECT_EQ(backbuffer_releases, 2);

	// Codes 1 to 3 have no linear back buffer.
	for (int16_t code : {1, 2, 3})
	{
		screen_record.rasterizer_code = code;
		const int32_t before = halts();
		EXPECT_FALSE(rasterize_dialog_hardware(&data, &fullscreen)) << code;
		EXPECT_EQ(halts(), before + 1) << code;
	}
}
