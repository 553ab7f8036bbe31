// World-space lines cut at the near plane, and the circles' segment counts.
#include <gtest/gtest.h>

#include "flag_ranges.h"
#include "render_test_support.h"

namespace
{

// Follows row_addresses instead of assuming rows lie back to back, and counts a pixel as lit when
// its 32-bit value is not zero, alpha included.
int32_t lit_pixels(const bitmap_data *screen)
{
	int32_t count = 0;
	for (int16_t y = 0; y < screen->height; ++y)
		for (int16_t x = 0; x < screen->width; ++x) count += reinterpret_cast<const uint32_t *>(screen->row_addresses[y])[x] != 0;
	return count;
}

TEST(flag_ranges, draw_line3d_cuts_at_the_near_plane)
{
	reset_render_test_services();
	bitmap_data *screen = new_bitmap(640, 480, 0, _32bit_encoding, 0);
	// the camera at the origin looking along +x: a point d ahead lies at viewer z = -d
	struct
	{
		const char *name;
		world_point3d p0, p1;
		bool drawn;
	} cases[] = {
		{"both ahead on the screen", {1000, -200, 0}, {1000, 200, 50}, true},
		{"both behind", {-100, -200, 0}, {-50, 200, 0}, false},
		{"both at the near plane", {34, -20, 0}, {30, 20, 0}, false},
		{"one end behind, one 35 ahead", {-500, 10, 0}, {35, 0, 0}, true},
		{"both ahead, both off the screen", {1000, 5000, 0}, {1000, 9000, 0}, false},
		{"one end on the screen, the other far off it", {1000, 0, 0}, {40, 30000, 0}, true},
	};
	// Points 34 and 30 ahead draw nothing while an end at 35 does, so the cases close in on the
	// cut from both sides.
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.name);
		// The bitmap is shared by the cases, so pixels left by a drawn one would make the next
		// count as drawn.
		for (int16_t y = 0; y < screen->height; ++y) memset(screen->row_addresses[y], 0, size_t(screen->bytes_per_row));
		view_data view = test_view(screen);
		update_view_data(&view);
		draw_line3d(&view, &c.p0, &c.p1, &wireframe_color);
		EXPECT_EQ(lit_pixels(screen) > 0, c.drawn);
	}
	dispose_pointer(screen);
}

TEST(flag_ranges, circle_segments_follow_the_radius)
{
	// The expected counts fit radius x 6 / 512 rounded down: 12288 / 512 = 24, 15360 / 512 = 30
	// and 8706 / 512 = 17.
	EXPECT_EQ(circle_segment_count(2048), 24);
	EXPECT_EQ(circle_segment_count(2560), 30);
	EXPECT_EQ(circle_segment_count(1000), MINIMUM_CIRCLE_SEGMENTS);
	EXPECT_EQ(circle_segment_count(1450), MINIMUM_CIRCLE_SEGMENTS) << "1450 x 6 = 8700 is not above 8702";
	EXPECT_EQ(circle_segment_count(1451), 17);
}

} // namespace
