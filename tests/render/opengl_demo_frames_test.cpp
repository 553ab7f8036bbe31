// The demo map drawn through OpenGL on llvmpipe, from the cameras of the
// software goldens (demo_frames_test), on every path: depth-tested with
// shaders and without, and the painter's path, each with colour-map tiles
// and detail maps on and off. Each frame is compared with the software
// frame of the same tick and camera within a tolerance (8 x 8 block means
// within 8 a channel), and written as a BMP into the build folder.
#include "opengl_test_support.h"

#include <cmath>
#include <vector>

#include "../headless/headless_test_support.h"
#include "demo_cameras.h"
#include "hardware_rasterizer.h"
#include "observer.h"
#include "opengl_screen_support.h"
#include "rasterizer_codes.h"
#include "render.h"
#include "render_picture_support.h"
#include "render_services.h"

namespace
{

constexpr int CAMERA_COUNT = int(std::size(demo_cameras));
constexpr int16_t FRAME_WIDTH = 320, FRAME_HEIGHT = 240;
constexpr rectangle2d FRAME_BOUNDS = {0, 0, FRAME_HEIGHT, FRAME_WIDTH};

struct frames
{
	bool opengl = false;
	int32_t rendered = 0;
	bitmap_data *by_camera[CAMERA_COUNT] = {};

	frames() = default;
	frames(const frames &) = delete;
	frames &operator=(const frames &) = delete;
	frames(frames &&other) noexcept : opengl(other.opengl), rendered(other.rendered)
	{
		for (int i = 0; i < CAMERA_COUNT; ++i) by_camera[i] = other.by_camera[i], other.by_camera[i] = nullptr;
	}
	~frames()
	{
		for (bitmap_data *frame : by_camera) dispose_pointer(frame);
	}
};

void place_camera(view_data *view, void *user)
{
	frames *f = static_cast<frames *>(user);
	const demo_camera &camera = demo_cameras[f->rendered % CAMERA_COUNT];
	view->location.position = camera.position;
	view->location.yaw = camera.yaw;
	view->location.pitch = camera.pitch;
	if (f->opengl)
	{
		view->screen = render_get_render_destination(&FRAME_BOUNDS);
		view->rasterizer_code = _rasterizer_opengl;
	}
}

void keep_frame(int32_t, const bitmap_data *frame, void *user)
{
	frames *f = static_cast<frames *>(user);
	const int camera = f->rendered++ % CAMERA_COUNT;
	bitmap_data *kept;
	if (f->opengl)
	{
		kept = copy_bits_from_render_view_hardware(&FRAME_BOUNDS);
	}
	else
	{
		kept = new_bitmap(frame->width, frame->height, 0, frame->encoding, 0);
		for (int16_t y = 0; y < frame->height; ++y) memcpy(kept->row_addresses[y], frame->row_addresses[y], size_t(frame->bytes_per_row));
	}
	dispose_pointer(f->by_camera[camera]);
	f->by_camera[camera] = kept;
}

struct path_settings
{
	const char *name;
	int32_t depth_test, shaders, tiles;
	bool detail_maps;
};

// A short game of the demo skirmish, every other frame drawn from the next camera.
frames play_demo(bool opengl, const path_settings *settings)
{
	frames result;
	result.opengl = opengl;
	opengl_test_screen.record.rasterizer_code = opengl ? _rasterizer_opengl : _rasterizer_software;
	if (settings)
	{
		poweruser_renderer_opengl = default_poweruser_settings();
		poweruser_renderer_opengl.use_depth_test = settings->depth_test;
		poweruser_renderer_opengl.use_shaders = settings->shaders;
		poweruser_renderer_opengl.use_cmap_tiles = settings->tiles;
		opengl_test_screen.preference_flags = uint16_t(_opengl_screen_pref_32bit_flag | _opengl_screen_pref_windowed_flag |
			(settings->detail_maps ? _opengl_screen_pref_landscape_textures_flag : 0));
	}
	headless_options options = demo_skirmish_options(demo_game_folder("opengl_demo_frames"));
	options.ticks = 12;
	options.render_width = FRAME_WIDTH;
	options.render_height = FRAME_HEIGHT;
	options.render_every = 2;
	options.local_random_seed = 0x5eed; // every path draws the same rain
	options.adjust_render_view = place_camera;
	options.after_render = keep_frame;
	options.render_user = &result;
	int status = -1;
	run_headless_in_process(options, &status);
	EXPECT_EQ(status, 0);
	opengl_test_screen.record.rasterizer_code = _rasterizer_software;
	return result;
}

// How two 32-bit frames differ: the share of 8 x 8 blocks whose mean differs
// by more than 8 in a channel, and of pixels that differ by more than 8.
struct frame_difference
{
	double far_blocks, far_pixels;
	int32_t largest_block;
};

frame_difference compare_frames(const bitmap_data *a, const bitmap_data *b)
{
	frame_difference result = {0, 0, 0};
	int32_t far_blocks = 0, blocks = 0, far_pixels = 0;
	auto pixel = [](const bitmap_data *bitmap, int32_t x, int32_t y) {
		uint32_t value;
		memcpy(&value, bitmap->row_addresses[y] + 4 * x, 4);
		return value;
	};
	for (int32_t by = 0; by + 8 <= a->height; by += 8)
		for (int32_t bx = 0; bx + 8 <= a->width; bx += 8)
		{
			int32_t sums[2][3] = {};
			for (int32_t y = by; y < by + 8; ++y)
				for (int32_t x = bx; x < bx + 8; ++x)
				{
					const uint32_t p = pixel(a, x, y), q = pixel(b, x, y);
					bool far = false;
					for (int c = 0; c < 3; ++c)
					{
						const int32_t pc = int32_t(p >> (8 * c)) & 255, qc = int32_t(q >> (8 * c)) & 255;
						sums[0][c] += pc;
						sums[1][c] += qc;
						far |= std::abs(pc - qc) > 8;
					}
					far_pixels += far;
				}
			int32_t largest = 0;
			for (int c = 0; c < 3; ++c) largest = std::max(largest, std::abs(sums[0][c] - sums[1][c]) / 64);
			result.largest_block = std::max(result.largest_block, largest);
			far_blocks += largest > 8;
			++blocks;
		}
	result.far_blocks = blocks ? double(far_blocks) / blocks : 0;
	result.far_pixels = double(far_pixels) / (double(a->width) * a->height);
	return result;
}

class opengl_demo_frames : public ::testing::Test
{
protected:
	void SetUp() override
	{
		ASSERT_TRUE(start_opengl_test_environment());
		ASSERT_TRUE(probe_llvmpipe());
		use_opengl_test_screen(FRAME_WIDTH, FRAME_HEIGHT, 0);
	}

	// The frames of one path, written as pictures.
	frames draw_path(const path_settings &settings)
	{
		frames drawn = play_demo(true, &settings);
		EXPECT_GE(drawn.rendered, CAMERA_COUNT) << settings.name;
		for (int camera = 0; camera < CAMERA_COUNT; ++camera)
		{
			EXPECT_NE(drawn.by_camera[camera], nullptr) << settings.name;
			if (drawn.by_camera[camera])
				write_render_picture(drawn.by_camera[camera], std::string("opengl demo ") + demo_cameras[camera].name + " " + settings.name);
		}
		return drawn;
	}
};

} // namespace

TEST_F(opengl_demo_frames, every_path_draws_the_demo_map_like_the_software_renderer)
{
	frames software = play_demo(false, nullptr);
	for (int camera = 0; camera < CAMERA_COUNT; ++camera)
	{
		ASSERT_NE(software.by_camera[camera], nullptr);
		write_render_picture(software.by_camera[camera], std::string("opengl demo ") + demo_cameras[camera].name + " software");
	}
	// {depth test, shaders, tiles, detail maps}: the first of each group is its reference.
	const path_settings plain_paths[] = {
		{"depth shaders", 1, 1, 0, false}, {"depth shaders tiles", 1, 1, 1, false}, {"depth fixed", 1, 0, 0, false},
		{"depth fixed tiles", 1, 0, 1, false}, {"painter", 0, 0, 0, false}, {"painter tiles", 0, 0, 1, false},
	};
	const path_settings detail_paths[] = {
		{"depth shaders detail", 1, 1, 0, true}, {"depth shaders tiles detail", 1, 1, 1, true}, {"depth fixed detail", 1, 0, 0, true},
		{"depth fixed tiles detail", 1, 0, 1, true}, {"painter detail", 0, 0, 0, true}, {"painter tiles detail", 0, 0, 1, true},
	};
	std::vector<frames> plain, detailed;
	for (const path_settings &path : plain_paths) plain.push_back(draw_path(path));
	for (const path_settings &path : detail_paths) detailed.push_back(draw_path(path));
	ASSERT_FALSE(HasFailure());

	for (int camera = 0; camera < CAMERA_COUNT; ++camera)
	{
		SCOPED_TRACE(demo_cameras[camera].name);
		// The top-down landscape as the software renderer draws it; the low
		// cameras differ where the software's affine texturing bends the
		// colour map, but not wholesale.
		const frame_difference against_software = compare_frames(plain[0].by_camera[camera], software.by_camera[camera]);
		EXPECT_LE(against_software.far_blocks, camera == 2 ? 0.03 : 0.30)
			<< "far pixels " << against_software.far_pixels << ", largest block " << against_software.largest_block;
		// Every path as the first: shaders or fixed function, tiles or the
		// volatile map, depth-tested chunks or the painter's order.
		// The painter's order lets the sloped ground in front of the
		// gatehouse's foot cover its lowest rows (as in the software frame),
		// where the depth test keeps the towers whole.
		const auto tolerance = [camera](const path_settings &path) { return camera == 1 && !path.depth_test ? 0.025 : 0.005; };
		for (size_t path = 1; path < std::size(plain_paths); ++path)
		{
			const frame_difference difference = compare_frames(plain[path].by_camera[camera], plain[0].by_camera[camera]);
			EXPECT_LE(difference.far_pixels, tolerance(plain_paths[path])) << plain_paths[path].name;
		}
		// Detail textures change the landscape where the detail map lays them
		// (the rock on the hill's steep ring, in the hill camera's distance,
		// where the gatehouse does not stand before it), the same on every path.
		const frame_difference detail = compare_frames(detailed[0].by_camera[camera], plain[0].by_camera[camera]);
		if (camera == 1)
		{
			EXPECT_GE(detail.far_pixels, 0.08);
		}
		for (size_t path = 1; path < std::size(detail_paths); ++path)
		{
			const frame_difference difference = compare_frames(detailed[path].by_camera[camera], detailed[0].by_camera[camera]);
			EXPECT_LE(difference.far_pixels, tolerance(detail_paths[path])) << detail_paths[path].name;
		}
	}
}

namespace
{

struct screenshots
{
	int32_t frames = 0;
	bitmap_data *single = nullptr, *tiled = nullptr;
	~screenshots()
	{
		dispose_pointer(single);
		dispose_pointer(tiled);
	}
};

// The game's frames are drawn through OpenGL from the observer, placed at
// the ford on the second; on the third: a screenshot the size of the
// screen (one tile) and one twice as large each way (four tiles of the
// screen's size).
void take_screenshots(int32_t, const bitmap_data *, void *user)
{
	screenshots *s = static_cast<screenshots *>(user);
	++s->frames;
	const observer_location ford = {{18 * 512, 30 * 512}, 0};
	if (s->frames == 2) set_actual_observer_location_and_zoom(&ford, nullptr);
	if (s->frames != 3) return;
	s->single = render_screenshot(FRAME_WIDTH, FRAME_HEIGHT);
	s->tiled = render_screenshot(2 * FRAME_WIDTH, 2 * FRAME_HEIGHT);
}

// Each 2 x 2 block of a 32-bit bitmap averaged.
bitmap_data *halved(const bitmap_data *large)
{
	bitmap_data *small = new_bitmap(int16_t(large->width / 2), int16_t(large->height / 2), 0, _32bit_encoding, 0);
	for (int16_t y = 0; y < small->height; ++y)
		for (int16_t x = 0; x < small->width; ++x)
		{
			uint32_t sums[3] = {};
			for (int dy = 0; dy < 2; ++dy)
				for (int dx = 0; dx < 2; ++dx)
				{
					uint32_t p;
					memcpy(&p, large->row_addresses[2 * y + dy] + 4 * (2 * x + dx), 4);
					for (int c = 0; c < 3; ++c) sums[c] += (p >> (8 * c)) & 255;
				}
			const uint32_t value = ((sums[2] + 2) / 4) << 16 | ((sums[1] + 2) / 4) << 8 | (sums[0] + 2) / 4;
			memcpy(small->row_addresses[y] + 4 * x, &value, 4);
		}
	return small;
}

// The mean channel difference between column (or row) `at` - 1 and `at`.
double step_across(const bitmap_data *bitmap, int32_t at, bool columns)
{
	const int32_t length = columns ? bitmap->height : bitmap->width;
	double sum = 0;
	for (int32_t i = 0; i < length; ++i)
	{
		uint32_t p, q;
		if (columns)
		{
			memcpy(&p, bitmap->row_addresses[i] + 4 * (at - 1), 4);
			memcpy(&q, bitmap->row_addresses[i] + 4 * at, 4);
		}
		else
		{
			memcpy(&p, bitmap->row_addresses[at - 1] + 4 * i, 4);
			memcpy(&q, bitmap->row_addresses[at] + 4 * i, 4);
		}
		for (int c = 0; c < 3; ++c) sum += std::abs(int32_t(p >> (8 * c) & 255) - int32_t(q >> (8 * c) & 255));
	}
	return sum / (3.0 * length);
}

} // namespace

TEST_F(opengl_demo_frames, screenshots_larger_than_the_screen_are_drawn_in_tiles_that_meet)
{
	opengl_test_screen.record.rasterizer_code = _rasterizer_opengl;
	poweruser_renderer_opengl = default_poweruser_settings();
	opengl_test_screen.preference_flags = uint16_t(_opengl_screen_pref_32bit_flag | _opengl_screen_pref_windowed_flag);
	screenshots taken;
	headless_options options = demo_skirmish_options(demo_game_folder("opengl_demo_frames"));
	options.ticks = 8;
	options.render_width = FRAME_WIDTH;
	options.render_height = FRAME_HEIGHT;
	options.render_every = 2;
	options.after_render = take_screenshots;
	options.adjust_render_view = [](view_data *view, void *) { // the observer's view, drawn through OpenGL
		view->screen = render_get_render_destination(&FRAME_BOUNDS);
		view->rasterizer_code = _rasterizer_opengl;
	};
	options.render_user = &taken;
	int status = -1;
	run_headless_in_process(options, &status);
	opengl_test_screen.record.rasterizer_code = _rasterizer_software;
	EXPECT_EQ(status, 0);
	ASSERT_NE(taken.single, nullptr);
	ASSERT_NE(taken.tiled, nullptr);
	EXPECT_EQ(taken.single->width, FRAME_WIDTH);
	EXPECT_EQ(taken.tiled->width, 2 * FRAME_WIDTH);
	EXPECT_EQ(taken.tiled->height, 2 * FRAME_HEIGHT);
	write_render_picture(taken.single, "opengl screenshot single");
	write_render_picture(taken.tiled, "opengl screenshot tiled");
	// Halved, the four tiles are the one-tile picture: each tile shows its
	// quarter of the window, none stretched, shifted or left out.
	bitmap_data *reduced = halved(taken.tiled);
	write_render_picture(reduced, "opengl screenshot tiled halved");
	const frame_difference difference = compare_frames(reduced, taken.single);
	// The ford shows: grass, sand and water, not an empty frame.
	int32_t dark = 0;
	for (int16_t y = 0; y < FRAME_HEIGHT; ++y)
		for (int16_t x = 0; x < FRAME_WIDTH; ++x)
		{
			uint32_t p;
			memcpy(&p, taken.single->row_addresses[y] + 4 * x, 4);
			dark += ((p >> 16 & 255) + (p >> 8 & 255) + (p & 255)) < 60;
		}
	EXPECT_LT(dark, FRAME_WIDTH * FRAME_HEIGHT / 20);
	// The tiles meet without a step: across the seams the picture changes
	// no more than between the rows and columns beside them.
	for (bool columns : {true, false})
	{
		const int32_t seam = columns ? FRAME_WIDTH : FRAME_HEIGHT;
		const double across = step_across(taken.tiled, seam, columns);
		const double beside = (step_across(taken.tiled, seam - 1, columns) + step_across(taken.tiled, seam + 1, columns)) / 2;
		EXPECT_LE(across, 1.5 * beside + 0.5) << (columns ? "columns " : "rows ") << beside << " beside";
	}
	EXPECT_LE(difference.far_pixels, 0.003) << "far blocks " << difference.far_blocks << ", largest block " << difference.largest_block;
	dispose_pointer(reduced);
}
