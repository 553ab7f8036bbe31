// 2D drawing into the OpenGL frame buffer on llvmpipe, through the hardware
// layer as the bitmap drawing and the dialogs call it: fills, lines,
// polygons, glyphs, stretch copies, dialog pictures in tiles and the bars;
// read back where OpenGL's rules make the result exact, counted through a
// shim where the point is what reaches the driver.
#include "opengl_test_support.h"

#include <vector>

#include "fonts.h"
#include "game.h"
#include "hardware_hooks.h"
#include "hardware_rasterizer.h"
#include "opengl_2d.h"
#include "opengl_screen_support.h"
#include "rasterizer_codes.h"
#include "render_picture_support.h"
#include "render_services.h"
#include "services_shell.h"
#include "texture_cache.h"

namespace
{

constexpr int16_t SCREEN_WIDTH = 640, SCREEN_HEIGHT = 480;
// The order is top, left, bottom, right, so the height comes before the width; the other
// rectangles here follow it too.
constexpr rectangle2d SCREEN_BOUNDS = {0, 0, SCREEN_HEIGHT, SCREEN_WIDTH};


// SetUp registers the function below as the source of the preference flags, so a test changes the
// preferences by assigning this variable.
uint32_t game_flags = 0;
uint32_t game_preference_flags(void) { return game_flags; }

// Uploads, by size.
struct upload
{
	GLsizei width, height;
};
std::vector<upload> uploads;
// Both saved entry points are null except between count() and TearDown, which uses that to decide
// whether there is anything to restore.
void (*real_tex_image)(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void *) = nullptr;
void (*real_draw_arrays)(GLenum, GLint, GLsizei) = nullptr;
std::vector<std::pair<GLenum, GLsizei>> draws;

// It keeps the signature of the entry it replaces and forwards everything, so counted drawing
// still gives a correct picture to read back.
void record_tex_image(GLenum target, GLint level, GLint internal, GLsizei width, GLsizei height, GLint border, GLenum format, GLenum type,
	const void *pixels)
{
	uploads.push_back({width, height});
	real_tex_image(target, level, internal, width, height, border, format, type, pixels);
}

void record_draw(GLenum mode, GLint first, GLsizei count)
{
	draws.push_back({mode, count});
	real_draw_arrays(mode, first, count);
}

// A dialog of the test: its bounds and its picture.
struct test_dialog
{
	rectangle2d bounds;
	// The test allocates no picture itself. dialog_picture hands out the address of this pointer,
	// and TearDown disposes of whatever has been stored there.
	bitmap_data *picture;
	bool transparent;
	// Goes up by one each time the hardware layer asks for the dialog to be drawn, which tells a
	// fresh picture from a reused one.
	int32_t drawings;
	uint32_t fill; // what its drawing puts into the picture
};
// The status bar takes the bottom 40 rows of the screen and the control bar the top 40, both
// filled with opaque white.
test_dialog status_bar = {{440, 0, 480, 640}, nullptr, false, 0, 0xFFFFFFFFu};
test_dialog control_bar = {{0, 0, 40, 640}, nullptr, false, 0, 0xFFFFFFFFu};

// The dialog_data pointers given to the hardware layer are really addresses of test_dialog
// objects, so they may only be used through this cast back and the callbacks built on it.
test_dialog *dialog_of(dialog_data *dialog) { return reinterpret_cast<test_dialog *>(dialog); }
void dialog_bounds(dialog_data *dialog, rectangle2d *bounds) { *bounds = dialog_of(dialog)->bounds; }
bitmap_data **dialog_picture(dialog_data *dialog) { return &dialog_of(dialog)->picture; }
bool dialog_transparent(dialog_data *dialog) { return dialog_of(dialog)->transparent; }
// Writes the dialog's fill into each pixel as four bytes, so the destination must be a 32-bit
// bitmap.
void draw_dialog(bitmap_data *destination, dialog_data *dialog)
{
	++dialog_of(dialog)->drawings;
	for (int16_t y = 0; y < destination->height; ++y)
		for (int16_t x = 0; x < destination->width; ++x) memcpy(destination->row_addresses[y] + 4 * x, &dialog_of(dialog)->fill, 4);
}
void rasterization_data(dialog_data *dialog, render_dialog_rasterization *data)
{
	*data = {dialog, {dialog_of(dialog)->bounds.left, dialog_of(dialog)->bounds.top}, dialog_of(dialog)->picture, 0};
}
dialog_data *the_status_bar(void) { return reinterpret_cast<dialog_data *>(&status_bar); }
dialog_data *the_control_bar(void) { return reinterpret_cast<dialog_data *>(&control_bar); }

} // namespace

// Each test gets a context, a screen of 640 x 480 and a rasterizer set up for a new map, with the
// back buffer cleared. Tests draw into destination, read the result with read_screen, and call
// count() when they need to know what reached the driver.
class opengl_2d_test : public opengl_test
{
protected:
	void SetUp() override
	{
		opengl_test::SetUp();
		// A failed assertion inside a called function only leaves that function, so the failure
		// has to be checked here before going on without a context.
		if (HasFatalFailure()) return;
		open_probe_context();
		if (HasFatalFailure()) return;
		use_opengl_test_screen(SCREEN_WIDTH, SCREEN_HEIGHT, uint16_t(_opengl_screen_pref_32bit_flag | _opengl_screen_pref_windowed_flag));
		shell_services shell = {};
		shell.game_preferences_flags = game_preference_flags;
		// Registered ahead of the rasterizer's initialization, so that the preference flags can
		// already be asked for during it.
		register_shell_services(&shell);
		ASSERT_TRUE(initialize_hardware_rasterizer_for_new_map()) << log_text();
		destination = initialize_render_bitmap_hardware(&SCREEN_BOUNDS);
		clear_linear_backbuffer_hardware();
	}

	void TearDown() override
	{
		// Tests that never called count() have null here, and restoring unconditionally would wipe
		// the real entry points.
		if (real_tex_image) gl.TexImage2D = real_tex_image;
		if (real_draw_arrays) gl.DrawArrays = real_draw_arrays;
		real_tex_image = nullptr;
		real_draw_arrays = nullptr;
		dispose_hardware_rasterizer_from_old_map();
		// The bars are globals that outlive the test, so their pictures and counts are reset for
		// the next one.
		for (test_dialog *dialog : {&status_bar, &control_bar})
		{
			dispose_pointer(dialog->picture);
			dialog->picture = nullptr;
			dialog->drawings = 0;
		}
		register_render_hardware_dialog_services(nullptr);
		install_hardware_rasterizer(nullptr);
		opengl_test::TearDown();
	}

	// Call it at most once in a test: a second call would save the recorders as the real
	// functions, and they would then call themselves without end. Drawing done before the call is
	// not recorded.
	void count(void)
	{
		real_tex_image = gl.TexImage2D, gl.TexImage2D = record_tex_image;
		real_draw_arrays = gl.DrawArrays, gl.DrawArrays = record_draw;
		uploads.clear();
		draws.clear();
	}

	// The caller owns the returned bitmap and must dispose of it; the tests check for null first.
	bitmap_data *read_screen(void) { return copy_bits_from_render_view_hardware(&SCREEN_BOUNDS); }

	// Drops the top byte, so that comparisons do not depend on the alpha left in the frame buffer.
	static uint32_t rgb_at(const bitmap_data *frame, int32_t x, int32_t y)
	{
		uint32_t value;
		memcpy(&value, frame->row_addresses[y] + 4 * x, 4);
		return value & 0xFFFFFF;
	}

	bitmap_data *destination = nullptr;
};

TEST_F(opengl_2d_test, fills_cover_exactly_their_pixels_and_row_0_is_the_top)
{
	// After the colour come left, right, top and bottom, the right and bottom ones exclusive: this
	// fills columns 10 to 29 and rows 5 to 24.
	fill_rectangle_hardware(destination, 0xFF00FF00u, 10, 30, 5, 25);
	fill_rectangle_hardware(destination, 0xFFFF0000u, 100, 640, 0, 3); // a red band along the top
	// Starts after the two rectangles, so only the polygons and the line appear in the list of
	// draws below.
	count();
	const point2d square[4] = {{200, 200}, {220, 200}, {220, 220}, {200, 220}};
	const point2d corner[3] = {{300, 300}, {320, 300}, {300, 320}};
	fill_polygon_hardware(destination, 0xFF0000FFu, square, 4);
	fill_polygon_hardware(destination, 0xFF0000FFu, corner, 3);
	const point2d from = {400, 100}, to = {440, 100};
	draw_line_hardware(destination, 0xFFFFFFFFu, &from, &to);
	// Four points go out as a fan, three as a plain triangle, and the line as a strip of two
	// vertices.
	EXPECT_EQ(draws, (std::vector<std::pair<GLenum, GLsizei>>{{GL_TRIANGLE_FAN, 4}, {GL_TRIANGLES, 3}, {GL_LINE_STRIP, 2}}));

	bitmap_data *frame = read_screen();
	ASSERT_NE(frame, nullptr);
	write_render_picture(frame, "opengl 2d fills");
	// The 40 x 40 corner holds the whole green square with a margin around it, so a fill one pixel
	// too large or too small is counted. Summing first gives one failure instead of up to 1600.
	int32_t wrong = 0;
	for (int32_t y = 0; y < 40; ++y)
		for (int32_t x = 0; x < 40; ++x)
		{
			const bool inside = x >= 10 && x < 30 && y >= 5 && y < 25;
			wrong += rgb_at(frame, x, y) != (inside ? 0x00FF00u : 0u);
		}
	EXPECT_EQ(wrong, 0);
	// If the rows were upside down, the band would show up in rows 477 to 479 and this pixel would
	// be black.
	EXPECT_EQ(rgb_at(frame, 100, 0), 0xFF0000u);
	EXPECT_EQ(rgb_at(frame, 639, 2), 0xFF0000u);
	EXPECT_EQ(rgb_at(frame, 639, 3), 0u);
	// The polygons and the line are sampled away from their edges. (305, 305) lies inside the
	// corner triangle because 5 + 5 is less than its leg of 20.
	EXPECT_EQ(rgb_at(frame, 210, 210), 0x0000FFu);
	EXPECT_EQ(rgb_at(frame, 305, 305), 0x0000FFu);
	EXPECT_EQ(rgb_at(frame, 420, 100), 0xFFFFFFu);
	dispose_pointer(frame);
}

TEST_F(opengl_2d_test, pictures_go_up_in_tiles_once_until_they_change)
{
	// 600 x 300: tiles of 256, 256 and 88 across, 256 and 44 down.
	bitmap_data *picture = new_bitmap(600, 300, 0, _32bit_encoding, 0);
	// Each step to the side changes green and each step down changes red, so a picture displaced
	// by one pixel cannot pass the read-back.
	for (int16_t y = 0; y < 300; ++y)
		for (int16_t x = 0; x < 600; ++x)
		{
			const uint32_t value = (uint32_t(x * 7 + y * 13) & 0xFF) | (uint32_t(x) << 8 & 0xFF00) | (uint32_t(y * 3) << 16 & 0xFF0000);
			memcpy(picture->row_addresses[y] + 4 * x, &value, 4);
		}
	// The flag is what asks for an upload; drawing sends the tiles and clears it, as checked
	// below.
	picture->flags = int16_t(picture->flags | _bitmap_changed_flag);
	// 600 wide and 300 high like the picture, so nothing is scaled and each texel must land on
	// exactly one pixel.
	const rectangle2d bounds = {20, 10, 320, 610};
	count();
	draw_bitmap_opengl(picture, &bounds, 0);
	// Copied into pairs because upload has no equality operator for the vector comparison.
	std::vector<std::pair<GLsizei, GLsizei>> sizes;
	for (const upload &u : uploads) sizes.push_back({u.width, u.height});
	// Tiles go left to right, then down, and those at the edges are sent at their own size instead
	// of being padded to 256.
	EXPECT_EQ(sizes, (std::vector<std::pair<GLsizei, GLsizei>>{{256, 256}, {256, 256}, {88, 256}, {256, 44}, {256, 44}, {88, 44}}));
	EXPECT_FALSE(picture->flags & _bitmap_changed_flag);

	// Replacing, it reads back as its source.
	bitmap_data *frame = read_screen();
	ASSERT_NE(frame, nullptr);
	write_render_picture(frame, "opengl 2d picture");
	int32_t wrong = 0;
	for (int32_t y = 0; y < 300; ++y)
		for (int32_t x = 0; x < 600; ++x)
		{
			uint32_t source;
			memcpy(&source, picture->row_addresses[y] + 4 * x, 4);
			wrong += rgb_at(frame, 10 + x, 20 + y) != (source & 0xFFFFFF);
		}
	EXPECT_EQ(wrong, 0);
	dispose_pointer(frame);

	// Unchanged, nothing goes up; one change sends every tile again.
	uploads.clear();
	reset_opengl_statistics();
	draw_bitmap_opengl(picture, &bounds, 0);
	EXPECT_TRUE(uploads.empty());
	EXPECT_EQ(opengl_stats.bytes_uploaded, 0u);
	// The draws were not cleared with the uploads: six tiles from the first call and six from the
	// second.
	EXPECT_EQ(draws.size(), 12u);
	picture->flags = int16_t(picture->flags | _bitmap_changed_flag);
	draw_bitmap_opengl(picture, &bounds, 0);
	EXPECT_EQ(uploads.size(), 6u);
	dispose_pointer(picture);
}

// Two passes share one pair of bars, first blended and then opaque, with a change of map after
// each pass so that the bars must be sent again.
TEST_F(opengl_2d_test, bars_blend_at_alpha_76_or_replace_and_go_up_once_a_map)
{
	render_hardware_dialog_services dialogs = {dialog_bounds, dialog_picture, dialog_transparent, draw_dialog, rasterization_data,
		the_status_bar, the_control_bar};
	register_render_hardware_dialog_services(&dialogs);
	const uint32_t under = 0xFFFF0000u;
	for (bool transparency : {true, false})
	{
		SCOPED_TRACE(transparency ? "with the transparency preference" : "without");
		game_flags = transparency ? uint32_t(_game_pref_use_transparency_flag) : 0u;
		// Red under the whole screen makes blending visible: white hides it completely when
		// replacing, but lets it through when blending.
		fill_rectangle_hardware(destination, under, 0, 640, 0, 480);
		// An empty frame sends the bars first (whatever they show).
		render_surface_list empty = {};
		view_data view = {};
		view.screen = destination;
		// With no surfaces in the list, whatever appears over the red comes from the bars.
		rasterize_scene_hardware(&view, &empty);
		EXPECT_TRUE(hardware_status_bars_downloaded());
		bitmap_data *frame = read_screen();
		ASSERT_NE(frame, nullptr);
		// Row 460 lies in the status bar (440 to 479) and row 20 in the control bar (0 to 39).
		const uint32_t bar = rgb_at(frame, 100, 460), top = rgb_at(frame, 100, 20);
		if (transparency)
		{
			// White at 76 / 255 over red: red stays 255, green and blue 76.
			EXPECT_EQ(bar >> 16, 0xFFu);
			// One step either way is allowed because the driver may round the blend differently.
			EXPECT_NEAR(double((bar >> 8) & 0xFF), 76.0, 1.0);
			EXPECT_NEAR(double(bar & 0xFF), 76.0, 1.0);
		}
		else
		{
			EXPECT_EQ(bar, 0xFFFFFFu);
			EXPECT_EQ(top, 0xFFFFFFu);
		}
		dispose_pointer(frame);
		// The next frame sends nothing; a new map does again.
		rasterize_scene_hardware(&view, &empty);
		// The counts run on across both passes, so one drawing a pass gives 1 and then 2; if the
		// second frame had redrawn the bars, the first pass would already show 2.
		EXPECT_EQ(status_bar.drawings, transparency ? 1 : 2);
		EXPECT_EQ(control_bar.drawings, transparency ? 1 : 2);
		dispose_hardware_rasterizer_from_old_map();
		ASSERT_TRUE(initialize_hardware_rasterizer_for_new_map());
		EXPECT_FALSE(hardware_status_bars_downloaded());
		// Fetched again because the previous destination belonged to the map just disposed of.
		destination = initialize_render_bitmap_hardware(&SCREEN_BOUNDS);
	}
}

TEST_F(opengl_2d_test, glyphs_come_from_the_font_texture_and_go_up_again_when_changed)
{
	ASSERT_NE(global_hardware_font, nullptr);
	bitmap_data *atlas = global_hardware_font->bitmap;
	// The atlas has one byte a texel, so four bytes in each of four rows make a solid 4 x 4 block.
	for (int16_t y = 0; y < 4; ++y) memset(atlas->row_addresses[y], 0xFF, 4); // a 4 x 4 glyph at (0, 0)
	atlas->flags = int16_t(atlas->flags | _bitmap_changed_flag);
	// The screen position comes first, then the position in the atlas, then the size: the glyph
	// covers columns 50 to 53 from row 50.
	draw_character_to_hardware_frame_buffer(destination, 'A', 0xFFFFFF00u, 50, 50, 0, 0, 4, 4);
	for (int16_t y = 0; y < 4; ++y) memset(atlas->row_addresses[y] + 8, 0xFF, 4); // another at (8, 0)
	// Without a second upload, the glyph at (8, 0) would be drawn from the texture as it was
	// before these texels were set.
	atlas->flags = int16_t(atlas->flags | _bitmap_changed_flag);
	draw_character_to_hardware_frame_buffer(destination, 'B', 0xFF00FFFFu, 60, 50, 8, 0, 4, 4);
	bitmap_data *frame = read_screen();
	ASSERT_NE(frame, nullptr);
	for (int32_t y = 50; y < 54; ++y)
		for (int32_t x = 0; x < 4; ++x)
		{
			EXPECT_EQ(rgb_at(frame, 50 + x, y), 0xFFFF00u) << x << ", " << y;
			EXPECT_EQ(rgb_at(frame, 60 + x, y), 0x00FFFFu) << x << ", " << y;
		}
	// Column 55 lies between the glyphs, which end at 53 and start again at 60, so it must stay
	// black.
	EXPECT_EQ(rgb_at(frame, 55, 51), 0u);
	dispose_pointer(frame);
}

TEST_F(opengl_2d_test, stretch_copies_sample_only_up_to_the_source_edge)
{
	bitmap_data *source = new_bitmap(8, 8, 0, _32bit_encoding, 0);
	for (int16_t y = 0; y < 8; ++y)
		for (int16_t x = 0; x < 8; ++x)
		{
			const uint32_t value = x < 4 ? 0x00FF00u : 0x0000FFu;
			memcpy(source->row_addresses[y] + 4 * x, &value, 4);
		}
	// Half again as wide as the source: the right edge is the source's own.
	const rectangle2d from = {0, 4, 8, 12}, to = {100, 100, 108, 104};
	// The source rectangle spans columns 4 to 12 of a bitmap only 8 wide, so its last four columns
	// do not exist and must not be sampled.
	stretch_copy_bitmap_hardware(destination, source, nullptr, &from, &to, 0, true);
	const cached_texture_data *texture = nullptr;
	{
		cached_texture_descriptor descriptor = {0, source, nullptr, nullptr, 0};
		texture = texture_cache_lookup(&descriptor);
	}
	ASSERT_NE(texture, nullptr);
	// The right-hand vertex stops at texel 8 instead of 12, while vertex 0 keeps the requested
	// left edge of 4. render_verts must be read here, before the next copy draws.
	EXPECT_FLOAT_EQ(render_verts[2].texcoord[0], texture->u_bias + texture->u_texel * 8);
	EXPECT_FLOAT_EQ(render_verts[0].texcoord[0], texture->u_bias + texture->u_texel * 4);
	// The source pixels have a zero top byte, yet the vertices must still carry full alpha.
	EXPECT_EQ(render_verts[0].color[3], 255);

	// copy_bitmap_hardware: unscaled at the point (10 x 5 from (3, 7) covers 3-12, 7-11).
	bitmap_data *solid = new_bitmap(10, 5, 0, _32bit_encoding, 0);
	for (int16_t y = 0; y < 5; ++y)
		for (int16_t x = 0; x < 10; ++x)
		{
			const uint32_t value = 0xFF00FFu;
			memcpy(solid->row_addresses[y] + 4 * x, &value, 4);
		}
	const rectangle2d all = {0, 0, 5, 10};
	const point2d at = {3, 7};
	copy_bitmap_hardware(destination, solid, nullptr, &all, &at, 0);
	bitmap_data *frame = read_screen();
	ASSERT_NE(frame, nullptr);
	// Two opposite corners of the copy, then the pixels one step right of and one step below its
	// last corner, pin down the exact extent.
	EXPECT_EQ(rgb_at(frame, 3, 7), 0xFF00FFu);
	EXPECT_EQ(rgb_at(frame, 12, 11), 0xFF00FFu);
	EXPECT_EQ(rgb_at(frame, 13, 11), 0u);
	EXPECT_EQ(rgb_at(frame, 12, 12), 0u);
	dispose_pointer(frame);
	dispose_pointer(solid);
	dispose_pointer(source);
}
