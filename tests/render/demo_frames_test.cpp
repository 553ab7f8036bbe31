// Frames of the demo map drawn by the software renderer through the
// headless runner: three cameras at 320 x 240 in 565 and 32-bit and
// 640 x 480 in 32-bit, bit-exact (a pixel hash a frame), each written as a
// BMP into the build folder; and runs with and without rendering give the
// same digests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "../headless/headless_test_support.h"
#include "bitmaps.h"
#include "detail_maps.h"
#include "landscape_surfaces.h"
#include "mesh_region.h"
#include "observer.h"
#include "collections.h"
#include "definitions.h"
#include "render_memory.h"
#include "render_sort.h"
#include "flag_ranges.h"
#include "game.h"
#include "render.h"
#include "render_services.h"
#include "services_shell.h"
#include "demo_cameras.h"
#include "render_picture_support.h"
#include "fonts.h"
#include "lightning.h"
#include "mesh_effects.h"
#include "monsters.h"
#include "objects.h"
#include "object_surfaces.h"
#include "local_visibility.h"
#include "mesh.h"
#include "picking.h"
#include "players.h"
#include "rankings_overlay.h"
#include "services_renderer.h"
#include "statistics.h"

namespace
{

// The shared cameras, then the camp of the busy frame, the fence and the copse.
const demo_camera frame_cameras[] = {
	demo_cameras[0],
	demo_cameras[1],
	demo_cameras[2],
	{"camp", {8 * 512, 27 * 512, 900}, angle(8800), angle(FULL_CIRCLE - 2300)},
	{"fence", {18 * 512, 41 * 512, 1000}, angle(11000), angle(FULL_CIRCLE - 3400)},
	{"copse", {4 * 512, 55 * 512, 700}, angle(17000), angle(FULL_CIRCLE - 1800)},
};

// The user pointer shared by place_camera and capture: the first reads the camera, the second
// fills in the rest. The bitmap in `last` belongs to whoever ends up with the struct, and a test
// frees it with dispose_pointer.
struct frame_capture
{
	// Borrowed: the camera must outlive the run, because place_camera reads it whenever a view is
	// set up.
	const demo_camera *camera;
	std::string picture;
	// Overwritten by each captured frame, so after a run it describes the final one, as `last`
	// does.
	uint64_t hash = 0;
	int32_t frames = 0;
	bitmap_data *last = nullptr; // a copy of the last frame
};

// Overrides the position, yaw and pitch of the view and leaves its other fields as the runner set
// them. `user` must be a frame_capture with its camera set; a callback with another user type has
// to forward its inner frame_capture, as place_rankings_camera does.
void place_camera(view_data *view, void *user)
{
	const demo_camera *camera = static_cast<frame_capture *>(user)->camera;
	view->location.position = camera->position;
	view->location.yaw = camera->yaw;
	view->location.pitch = camera->pitch;
}

// Keeps only the newest frame: the count grows, while the hash and the pixels are replaced. The
// frame is copied because the test looks at it after the run has ended.
void capture(int32_t, const bitmap_data *frame, void *user)
{
	frame_capture *capture = static_cast<frame_capture *>(user);
	capture->frames++;
	capture->hash = headless_frame_hash(frame);
	// Allocated once with the size and encoding of the first frame. Later frames are copied into
	// the same bitmap, so a run must not change its resolution or encoding halfway.
	if (!capture->last) capture->last = new_bitmap(frame->width, frame->height, 0, frame->encoding, 0);
	// Going through the row addresses row by row does not assume that the rows lie next to each
	// other in memory.
	for (int16_t y = 0; y < frame->height; ++y)
		memcpy(capture->last->row_addresses[y], frame->row_addresses[y], size_t(frame->bytes_per_row));
}

// The busy frame: a unit selected with a text over it, a lightning strike
// and a shock wave made in the game shortly before it is drawn.
// The demo's interface font (loaded on first use: the headless runner has no interface).
int16_t demo_font(void)
{
	return font_tag_to_font_index(make_tag("i12r"));
}

// Answers for index 0 alone, the index that start_effects gives to the selected monster. A monster
// with another index gets no text.
bool overhead_text_stand_in(int16_t index, render_overhead_text *text)
{
	if (index != 0) return false;
	*text = {"Hold the ford!", demo_font(), 0, {65535, 62000, 30000, 0},
		_draw_string_center_horizontal_flag | _draw_string_shadow_flag};
	return true;
}

// Acts at tick 28 exactly and ignores the user pointer, so it can be combined with whatever user
// data the render callbacks need. A run must go beyond tick 28 for the effects to appear in a
// frame.
void start_effects(int32_t game_time, void *)
{
	if (game_time == 28)
	{
		// the second swordsman of team 0: selected, with a text over him
		for (int16_t m = 0; m < get_monster_count(); ++m)
		{
			// Not every index below the count need hold a monster, so a null result is passed over
			// here and again through `object`.
			monster_data *monster = try_get_monster_data(m);
			object_data *object = monster ? get_object_data(monster->object_index) : nullptr;
			// The unit is recognised by its exact place, the centre of cell (15, 32): 15 * 512 +
			// 256 = 7936 and 32 * 512 + 256 = 16640. If the map or the unit's behaviour before
			// tick 28 changes, nothing is selected and the busy frame's test fails on its selected
			// object.
			if (!object || object->location.position.x != 15 * 512 + 256 || object->location.position.y != 32 * 512 + 256) continue;
			object->flags |= _object_is_selected_flag;
			monster->current_overhead_text_index = 0;
		}
		const int16_t lightning_type = try_definition_tag_to_index(get_lightning_definitions(), make_tag("dbol"), false);
		// The two points of the strike run from a height of 2600 down to 220, one cell over in x
		// and two in y.
		const new_lightning_data strike = {lightning_type, NONE, NONE, {11 * 512, 28 * 512, 2600}, {12 * 512, 30 * 512, 220}};
		new_lightning(&strike);
		const new_mesh_effect_data wave = {0, get_mesh_effect_definition_index(make_tag("dshk")), {10 * 512, 33 * 512}};
		new_mesh_effect(&wave);
	}
}

// The overhead texts and the interface font of the busy frame, or none.
void use_busy_frame_services(bool busy)
{
	// The registration is global to the program, so callers switch it on before a run and call
	// again with false afterwards; otherwise later frames would be drawn with the text and the
	// font. The services not named here stay zero.
	render_screen_services screen_services = {};
	screen_services.get_overhead_text = busy ? overhead_text_stand_in : [](int16_t, render_overhead_text *) { return false; };
	screen_services.interface_font_index = busy ? [](int16_t) { return demo_font(); } : [](int16_t) { return int16_t(NONE); };
	register_render_screen_services(&screen_services);
}

// One frame after `ticks` of the demo skirmish at the camera.
frame_capture render_demo_frame(const demo_camera &camera, int16_t width, int16_t height, int16_t encoding, int32_t ticks,
	bool effects = false)
{
	// Everything the callbacks write goes into this local, whose address is handed to the runner
	// below. The run finishes before the function returns, so the pointer stays valid for as long
	// as it is used.
	frame_capture result;
	result.camera = &camera;
	const std::filesystem::path &folder = demo_game_folder();
	// Copying the folder can fail with a fatal test failure, which does not leave this function by
	// itself. The result returned then has a null `last`, which the caller asserts on.
	if (::testing::Test::HasFatalFailure()) return result;
	headless_options options = demo_skirmish_options(folder);
	options.ticks = ticks;
	options.render_width = width;
	options.render_height = height;
	options.render_encoding = encoding;
	// For 46 ticks this is 45. The capture keeps the later of the two frames, which lies well
	// after the effects of tick 28. `ticks` has to be above 1, or the interval becomes zero.
	options.render_every = ticks - 1; // the first frame, and the one at the end
	// A fixed seed makes the local random choices repeat from run to run, which a bit-exact hash
	// depends on.
	options.local_random_seed = 0x5eed;
	options.adjust_render_view = place_camera;
	options.after_render = capture;
	options.render_user = &result;
	if (effects) options.after_ticks = start_effects;
	use_busy_frame_services(effects);
	// Starts as a failure, so a run that never reports a status does not pass for a good one.
	int status = -1;
	run_headless_in_process(options, &status);
	use_busy_frame_services(false);
	EXPECT_EQ(status, 0);
	return result;
}

// One row of the table below: a camera, a format and the hash expected of the final frame.
// `effects` comes last with a default, so only the busy frame has to spell it out.
struct golden_frame
{
	// An index into frame_cameras, not into the shorter demo_cameras.
	int camera;
	int16_t width, height, encoding;
	uint64_t hash;
	bool effects = false;
};

// A change to the renderer that changes a frame updates its hash here, after
// a look at the new picture.
const golden_frame golden_frames[] = {
	{0, 320, 240, _32bit_encoding, 0x2815cfcafe7e4099ull},
	{1, 320, 240, _32bit_encoding, 0x55b90067c9356bedull},
	{2, 320, 240, _32bit_encoding, 0x3306416be1c22816ull},
	{0, 320, 240, _16bit_565_encoding, 0xc3ffd09cf11219afull},
	{1, 320, 240, _16bit_565_encoding, 0x67dd42ff2d691fc6ull},
	{2, 320, 240, _16bit_565_encoding, 0xc566649c77261cbcull},
	{0, 640, 480, _32bit_encoding, 0xda49b2496c7bd9f3ull},
	{1, 640, 480, _32bit_encoding, 0x40bab2a2a3b07632ull},
	{2, 640, 480, _32bit_encoding, 0xdbb5855ea6f97790ull},
	{3, 640, 480, _32bit_encoding, 0xe44e61bd28ede769ull, true},
	{4, 640, 480, _32bit_encoding, 0x7f6cad164c45b10aull},
	{5, 640, 480, _32bit_encoding, 0xfd644aef72ae414full},
};

// Works in two passes. The first draws each golden frame and compares its hash; the second
// compares the 320 x 240 frames of one camera in both encodings with each other, which would show
// an encoding drawn wrongly even if its golden hash had been updated to match.
TEST(demo_frames, software_frames_of_three_cameras_are_bit_exact)
{
	// Keyed by camera index. The maps hold the bitmaps from the first pass until the second has
	// compared and freed them.
	std::map<int, bitmap_data *> frames_32, frames_565;
	for (const golden_frame &golden : golden_frames)
	{
		const demo_camera &camera = frame_cameras[golden.camera];
		const std::string name = std::string("demo ") + camera.name + " " + std::to_string(golden.width) + "x" + std::to_string(golden.height)
			+ (golden.encoding == _32bit_encoding ? " 32" : " 565");
		SCOPED_TRACE(name);
		frame_capture frame = render_demo_frame(camera, golden.width, golden.height, golden.encoding, 46, golden.effects);
		ASSERT_NE(frame.last, nullptr);
		EXPECT_GE(frame.frames, 1);
		// Written before the hash is compared, so the picture is there to look at when the
		// comparison fails.
		write_render_picture(frame.last, name);
		// A hash of 0 in the table marks a new entry: the test fails, but prints the computed
		// hash, ready to be entered once the picture has been looked at.
		if (golden.hash) EXPECT_EQ(frame.hash, golden.hash) << std::hex << "0x" << frame.hash;
		else ADD_FAILURE() << "no golden hash yet: 0x" << std::hex << frame.hash;
		// Only the 320-wide frames exist in both encodings and are kept for the second pass; the
		// 640-wide ones are freed at once.
		if (golden.width == 320) (golden.encoding == _32bit_encoding ? frames_32 : frames_565)[golden.camera] = frame.last;
		else dispose_pointer(frame.last);
	}
	// the 32-bit frame reduced to 565 matches the 565 frame within a shade step
	for (auto &[camera, frame_32] : frames_32)
	{
		// Indexing a map with a missing camera inserts a null pointer, which the next line
		// catches. A camera added at 320 x 240 in 32-bit therefore needs a 565 row as well.
		bitmap_data *frame_565 = frames_565[camera];
		ASSERT_NE(frame_565, nullptr);
		int32_t far_off = 0;
		for (int16_t y = 0; y < frame_32->height; ++y)
			for (int16_t x = 0; x < frame_32->width; ++x)
			{
				const uint32_t p = reinterpret_cast<const uint32_t *>(frame_32->row_addresses[y])[x];
				const uint16_t q = reinterpret_cast<const uint16_t *>(frame_565->row_addresses[y])[x];
				// The 32-bit pixel holds red in bits 16 to 23, green in 8 to 15 and blue in 0 to
				// 7.
				const int r32 = (p >> 16) & 0xff, g32 = (p >> 8) & 0xff, b32 = p & 0xff;
				// The 565 channels are shifted up to the 8-bit scale without filling the low bits:
				// full red 31 becomes 248 and full green 63 becomes 252. White thus differs from
				// 255 by at most 7, far within the tolerance of 24.
				const int r16 = (q >> 11) << 3, g16 = ((q >> 5) & 63) << 2, b16 = (q & 31) << 3;
				// 64 shades against 256, then the 565 rounding
				if (std::abs(r32 - r16) > 24 || std::abs(g32 - g16) > 24 || std::abs(b32 - b16) > 24) ++far_off;
			}
		// Fewer than one pixel in a hundred may be off: 768 of the 76800 in a 320 x 240 frame.
		EXPECT_LT(far_off, frame_32->width * frame_32->height / 100) << frame_cameras[camera].name;
		dispose_pointer(frame_32);
		dispose_pointer(frame_565);
	}
}

// What the busy frame's surfaces and picks showed (the first two frames
// after the effects start).
struct busy_frame_look
{
	// Counts the frames looked at after the effects start and stops at 2, which the test checks to
	// be sure that both looks took place.
	int32_t frames = 0;
	int16_t selected_object = NONE;
	// The maximum starts at 1 because the test divides by it.
	int32_t vitality = 0, maximum_vitality = 1;
	std::vector<render_filled_rectangle> selection; // the selected unit's, at the selection transparency
	render_rectangle sprite = {};
	int16_t picked_object = NONE;
	int16_t model = NONE, picked_model = NONE;
	pick_state kept = {}; // started on the first frame, picked again on the second
	// Starts non-zero, so the 0 the test expects can only come from the second pick.
	uint32_t stale_pick = 1;
};

// Does its work while the frame is fresh: the surface list and the picks refer to the frame drawn
// last. The first look gathers surfaces and picks from them; the second only repeats the pick
// whose state was started on the first.
void look_at_busy_frame(int32_t game_time, const bitmap_data *, void *user)
{
	busy_frame_look *look = static_cast<busy_frame_look *>(user);
	if (game_time <= 28 || look->frames >= 2) return; // the effects start at 28
	if (++look->frames == 2)
	{
		// The state still belongs to the earlier frame, and a new one has been drawn since. The
		// test expects such a pick to find nothing.
		look->stale_pick = pick(&look->kept);
		return;
	}
	// Points into the renderer's surface list, so it is used only within this call; what the test
	// needs later is copied into `look`.
	const render_model_triangle *model_triangle = nullptr;
	int32_t largest = 0;
	for (const render_surface *surface = renderer_last_surface_list()->first_surface; surface; surface = surface->next_surface)
	{
		// The subtype decides which cast is valid, since each kind of surface begins with the same
		// header and differs after it. Reading a surface as another kind would give meaningless
		// fields.
		const uint16_t subtype = render_surface_subtype(surface);
		if (subtype == _surface_subtype_object_rectangle)
		{
			const render_rectangle *rectangle = reinterpret_cast<const render_rectangle *>(surface);
			const object_data *object = rectangle->object_index == NONE ? nullptr : get_object_data(rectangle->object_index);
			// The reflection of a unit carries the same object index, so it is left out; otherwise
			// the sprite kept for the pick could be the mirrored one in the water.
			if (object && (object->flags & _object_is_selected_flag) && !(render_surface_flags(surface) & _surface_reflection_flag))
			{
				look->selected_object = rectangle->object_index;
				look->vitality = object->vitality;
				look->maximum_vitality = object->maximum_vitality;
				look->sprite = *rectangle;
			}
		}
		else if (subtype == _surface_subtype_filled_rectangle && surface->transparency == SELECTION_SURFACE_TRANSPARENCY)
			look->selection.push_back(*reinterpret_cast<const render_filled_rectangle *>(surface));
		else if (subtype == _surface_subtype_model_triangle)
		{
			// the model triangle largest on the screen
			const render_model_triangle *triangle = reinterpret_cast<const render_model_triangle *>(surface);
			const point2d a = triangle->corners[0].vertex->screen, b = triangle->corners[1].vertex->screen, c = triangle->corners[2].vertex->screen;
			// The cross product of two edges is twice the triangle's area, and its sign depends on
			// the winding, hence the absolute value. Corners (0, 0), (10, 0) and (0, 4) give 40
			// for an area of 20; the factor does not matter when areas are only compared.
			const int32_t area = std::abs((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y));
			// With `largest` starting at 0 and a strict comparison, a triangle seen edge-on is not
			// chosen.
			if (area > largest) largest = area, model_triangle = triangle;
		}
	}
	if (look->selected_object != NONE)
	{
		// The middle of the sprite across, and three quarters of the way from y0 to y1: for y0 =
		// 100 and y1 = 200 the point is at 175.
		const point2d center = {int16_t((look->sprite.x0 + look->sprite.x1) / 2), int16_t((look->sprite.y0 + 3 * look->sprite.y1) / 4)};
		pick_state state;
		new_pick_by_point_state(&state, &center, _pick_objects_flag);
		// The mask limits the pick to objects, and the result names the kind that was hit. The
		// index is read only after a hit, so a miss leaves NONE for the test to find.
		if (pick(&state) == _pick_objects_flag) look->picked_object = state.object_index;
	}
	if (model_triangle)
	{
		look->model = int16_t(model_triangle->model_index);
		const point2d a = model_triangle->corners[0].vertex->screen, b = model_triangle->corners[1].vertex->screen,
					  c = model_triangle->corners[2].vertex->screen;
		// The mean of the corners lies inside the triangle, whatever its shape. The sums are made
		// in int, so three 16-bit coordinates cannot overflow before the division.
		const point2d centroid = {int16_t((a.x + b.x + c.x) / 3), int16_t((a.y + b.y + c.y) / 3)};
		pick_state state;
		new_pick_by_point_state(&state, &centroid, _pick_model_triangles_flag);
		// The model is compared rather than the triangle: another triangle of the same model in
		// front of the chosen one still counts.
		if (pick(&state) == _pick_model_triangles_flag) look->picked_model = state.model_index;
	}
	// A point in the lower half of the 640 x 480 frame. The state is only started here, and is
	// kept unpicked until the next frame has replaced this one.
	const point2d anywhere = {320, 400};
	new_pick_by_point_state(&look->kept, &anywhere, _pick_mesh_triangles_flag);
}

// Draws the busy frame with its own callbacks, then checks the surfaces of the selection against
// each other and the picks against what was drawn. The scene is the one of the golden busy frame:
// same camera, effects, seed and number of ticks.
TEST(demo_frames, the_busy_frame_selects_a_unit_and_picks_what_was_drawn)
{
	const std::filesystem::path &folder = demo_game_folder();
	ASSERT_FALSE(::testing::Test::HasFatalFailure());
	headless_options options = demo_skirmish_options(folder);
	busy_frame_look look;
	options.ticks = 46;
	options.render_width = 640;
	options.render_height = 480;
	options.render_every = 5;
	options.local_random_seed = 0x5eed;
	// place_camera cannot serve here, because the render user is a busy_frame_look and not a
	// frame_capture.
	options.adjust_render_view = [](view_data *view, void *) {
		const demo_camera &camp = frame_cameras[3];
		view->location.position = camp.position;
		view->location.yaw = camp.yaw;
		view->location.pitch = camp.pitch;
	};
	options.after_ticks = start_effects;
	options.after_render = look_at_busy_frame;
	options.render_user = &look;
	use_busy_frame_services(true);
	int status = -1;
	run_headless_in_process(options, &status);
	use_busy_frame_services(false);
	ASSERT_EQ(status, 0);
	ASSERT_EQ(look.frames, 2);
	ASSERT_NE(look.selected_object, NONE);

	// the frame: four bars one pixel wide around the unit, in the colour of the player's own units
	// the surfaces come sorted: tell them apart by shape and place
	const render_filled_rectangle *top = nullptr, *bottom = nullptr, *left = nullptr, *right = nullptr;
	std::vector<const render_filled_rectangle *> bar;
	for (const render_filled_rectangle &r : look.selection)
	{
		const int32_t width = r.x1 - r.x0, height = r.y1 - r.y0;
		// The width of 6 is tested first: a piece of the vitality bar only one pixel high would
		// otherwise be taken for the top or bottom of the frame.
		if (width == 6) bar.push_back(&r);
		else if (height == 1) (top ? bottom : top) = &r;
		else if (width == 1) (left ? right : left) = &r;
	}
	if (top && bottom && top->y0 > bottom->y0) std::swap(top, bottom);
	if (left && right && left->x0 > right->x0) std::swap(left, right);
	ASSERT_TRUE(top && bottom && left && right) << "a frame of four bars one pixel wide";
	// Each rectangle must be one of the four sides or a piece of the bar, so a leftover or doubled
	// one breaks this sum.
	EXPECT_EQ(look.selection.size(), 4 + bar.size()) << "no mana bar for a swordsman";
	// the frame: the bars close around the unit, in the colour of the player's own units
	EXPECT_EQ(left->x0, top->x0);
	EXPECT_EQ(right->x1, top->x1);
	EXPECT_EQ(bottom->x0, top->x0);
	// The ends are exclusive, so the left bar starting at the top bar's y1 means that they touch
	// without overlapping.
	EXPECT_EQ(left->y0, top->y1);
	EXPECT_EQ(left->y1, bottom->y0);
	EXPECT_EQ(right->y0, top->y1);
	rgb_color own;
	// Colour 2 of the interface is the one expected for the player's own units.
	get_render_interface_color(2, &own);
	for (const render_filled_rectangle *side : {top, bottom, left, right})
		EXPECT_TRUE(side->color.red == own.red && side->color.green == own.green && side->color.blue == own.blue);
	// the vitality bar at the frame's right, 2 pixels off and 6 wide, stacked upward from the
	// frame's bottom: the filled part in colour 12 + (21 f >> 16), the empty part (none at full
	// vitality) and a cap of 2
	ASSERT_GE(bar.size(), 2u);
	// Screen y grows downward, so the largest y1 comes first: the filled part at the front, the
	// cap at the back, with the empty part between them if there is one.
	std::sort(bar.begin(), bar.end(), [](auto *a, auto *b) { return a->y1 > b->y1; });
	const render_filled_rectangle &filled = *bar.front(), &cap = *bar.back();
	EXPECT_EQ(filled.x0, top->x1 + 2);
	EXPECT_EQ(filled.y1, bottom->y1);
	// Each piece must end exactly where the one below it begins.
	for (size_t i = 1; i < bar.size(); ++i) EXPECT_EQ(bar[i]->y1, bar[i - 1]->y0) << "stacked without gaps";
	EXPECT_EQ(cap.y1 - cap.y0, 2);
	rgb_color expected;
	// The vitality as a 16-bit fraction, 65536 being full. The product is made in 64 bits, as it
	// would overflow 32 from a vitality of 32768 on. Full vitality gives colour 12 + 21 = 33; half
	// gives f = 32768 and colour 12 + 10 = 22.
	const int32_t f = int32_t(int64_t(look.vitality) * 65536 / look.maximum_vitality);
	get_render_interface_color(int16_t(12 + ((21 * f) >> 16)), &expected);
	EXPECT_TRUE(filled.color.red == expected.red && filled.color.green == expected.green) << look.vitality << " of " << look.maximum_vitality;
	// The cap follows the same fraction along a second range of colours starting at 34: 55 when
	// full, 44 at half.
	get_render_interface_color(int16_t(34 + ((21 * f) >> 16)), &expected);
	EXPECT_TRUE(cap.color.red == expected.red && cap.color.green == expected.green);

	// picks read the frame that was drawn: the unit, the gatehouse, nothing on a state of the frame before
	EXPECT_EQ(look.picked_object, look.selected_object);
	// Without this, two values left at NONE would compare equal on the next line.
	ASSERT_NE(look.model, NONE);
	EXPECT_EQ(look.picked_model, look.model);
	EXPECT_EQ(look.stale_pick, 0u);
}

// Two units sunk in the river's deepest cell just before a frame is drawn:
// one of the player's and an enemy.
struct submerged_look
{
	// Set by the test before the run; the fields below are filled in by the callbacks.
	bool qdx = false;
	// These order the callbacks: until `sunk` is set the camera and the search do nothing, and
	// `looked` limits the search to the first frame after that.
	bool sunk = false, looked = false;
	// Object indices, not monster indices, since the drawn rectangles are matched by object.
	int16_t own = NONE, enemy = NONE;
	world_point3d spot = {};
	bool own_drawn = false, enemy_drawn = false;
	uint16_t own_transparency = 0, enemy_transparency = 0;
	uint32_t own_permutation = 0, enemy_permutation = 0;
};

// Runs between ticks, at tick 20 only. It finds the place, chooses the first monster of the local
// team and the first of another, and moves both there.
void sink_units(int32_t game_time, void *user)
{
	submerged_look *look = static_cast<submerged_look *>(user);
	if (game_time != 20) return;
	look->sunk = true;
	// the deepest cell whose centre is media
	int32_t deepest = 0;
	for (int32_t y = 0; y < 64; ++y)
		for (int32_t x = 0; x < 64; ++x)
		{
			const mesh_cell *cell = mesh_has_cell(x, y) ? get_mesh_cell(x, y) : nullptr;
			if (!cell || !(cell->flags & _mesh_cell_has_media_triangle_flags)) continue;
			// A cell is 512 units wide, so half of that is added for its centre. Shifting by 6
			// then gives the texture pixel, 8 to a cell: x = 3 gives 1792, and pixel 28.
			const int32_t cx = x * 512 + 256, cy = y * 512 + 256;
			// The depth must beat the best so far, which starts at 0, so a cell whose media does
			// not rise above its ground is not chosen. The first of equally deep cells wins.
			if (cell->media_height - cell->height > deepest && mesh_texture_pixel_is_media(cx >> 6, cy >> 6))
			{
				deepest = cell->media_height - cell->height;
				// The height is that of the ground below the media, so the units stand on the
				// bottom.
				look->spot = {cx, cy, cell->height};
			}
		}
	for (int16_t m = 0; m < get_monster_count(); ++m)
	{
		const monster_data *monster = try_get_monster_data(m);
		if (!monster || monster->object_index == NONE) continue;
		// A reference to the slot to fill, so that one line below serves both sides. Only the
		// first monster of each side is kept.
		int16_t &chosen = monster->owner_team_index == local_player_team_index ? look->own : look->enemy;
		if (chosen == NONE) chosen = monster->object_index;
	}
	const int16_t units[2] = {look->own, look->enemy};
	for (int i = 0; i < 2; ++i)
	{
		object_data *object = units[i] == NONE ? nullptr : get_object_data(units[i]);
		if (!object) continue;
		// The object is taken out of the mesh before its position changes and put back afterwards,
		// so the mesh does not go on holding it at its old place.
		disconnect_object_from_mesh(units[i]);
		// 96 units either side of the centre: side by side, and both still within the 512-unit
		// cell whose depth was measured.
		object->location.position = {look->spot.x + (i ? 96 : -96), look->spot.y, look->spot.z};
		reconnect_object_to_mesh(units[i]);
	}
	// Set on the running game, so it has to be done anew in each run.
	if (look->qdx) game->option_flags |= _game_option_uses_qdx_flag;
}

// Looking down at the spot from the west, once the units are there.
void look_at_the_spot(view_data *view, void *user)
{
	const submerged_look *look = static_cast<const submerged_look *>(user);
	// Frames before the units are moved keep the runner's own view, as there is no spot to look at
	// yet.
	if (!look->sunk) return;
	// the team's sight takes a cycle of 64 ticks to reach the units: the
	// cells about them are seen close now (3 in each cell's two bits)
	const int32_t words_per_row = get_mesh_width() / VISIBILITY_CELLS_PER_WORD;
	// Shifting by 9 divides by 512 and turns world units into cells; the loops cover the spot's
	// cell and its eight neighbours. Each cell has two bits in its word: the one at place 5 of a
	// word gets 3u << 10.
	for (int32_t y = (look->spot.y >> 9) - 1; y <= (look->spot.y >> 9) + 1; ++y)
		for (int32_t x = (look->spot.x >> 9) - 1; x <= (look->spot.x >> 9) + 1; ++x)
			const_cast<uint32_t *>(visibility_front_buffer)[y * words_per_row + x / VISIBILITY_CELLS_PER_WORD] |= 3u << (2 * (x % VISIBILITY_CELLS_PER_WORD));
	// 1200 units back along x and 1400 above the bottom; with a yaw of 0 the view points along
	// growing x, toward the spot.
	view->location.position = {look->spot.x - 1200, look->spot.y, look->spot.z + 1400};
	view->location.yaw = 0;
	view->location.pitch = angle(FULL_CIRCLE - 7000);
}

void look_for_submerged_units(int32_t, const bitmap_data *frame, void *user)
{
	submerged_look *look = static_cast<submerged_look *>(user);
	if (!look->sunk || look->looked) return;
	look->looked = true;
	// The two runs write under different names, so both pictures remain.
	write_render_picture(frame, look->qdx ? "demo submerged vQDX" : "demo submerged");
	for (const render_surface *surface = renderer_last_surface_list()->first_surface; surface; surface = surface->next_surface)
	{
		if (render_surface_subtype(surface) != _surface_subtype_object_rectangle) continue;
		const render_rectangle *rectangle = reinterpret_cast<const render_rectangle *>(surface);
		const bool own = rectangle->object_index == look->own, enemy = rectangle->object_index == look->enemy;
		if (!own && !enemy) continue;
		(own ? look->own_drawn : look->enemy_drawn) = true;
		(own ? look->own_transparency : look->enemy_transparency) = surface->transparency;
		(own ? look->own_permutation : look->enemy_permutation) = bitmap_identifier_permutation(rectangle->bitmap_identifier);
	}
}

// Plays the same game twice, without and with the option, each time with a fresh look. The
// player's own unit must be drawn in both, the enemy only in the second.
TEST(demo_frames, a_submerged_enemy_is_hidden_unless_the_game_shows_it_and_an_own_unit_is_obscured)
{
	const std::filesystem::path &folder = demo_game_folder();
	ASSERT_FALSE(::testing::Test::HasFatalFailure());
	for (const bool qdx : {false, true})
	{
		SCOPED_TRACE(qdx ? "vQDX" : "plain");
		submerged_look look;
		look.qdx = qdx;
		headless_options options = demo_skirmish_options(folder);
		options.ticks = 31;
		options.render_width = 320;
		options.render_height = 240;
		options.render_every = 5;
		options.after_ticks = sink_units;
		// The tick callback and the render callbacks have separate user pointers; both get the
		// same look, which is how the spot found in one reaches the other.
		options.after_ticks_user = &look;
		options.adjust_render_view = look_at_the_spot;
		options.after_render = look_for_submerged_units;
		options.render_user = &look;
		int status = -1;
		run_headless_in_process(options, &status);
		ASSERT_EQ(status, 0);
		ASSERT_TRUE(look.looked);
		ASSERT_NE(look.own, NONE);
		ASSERT_NE(look.enemy, NONE);
		EXPECT_TRUE(look.own_drawn);
		// At least half of the 16-bit transparency range.
		EXPECT_GE(look.own_transparency, 32768) << "obscured";
		EXPECT_EQ(look.own_permutation, 3u);
		EXPECT_EQ(look.enemy_drawn, qdx);
		// For an enemy that is not drawn these fields keep their initial zeros, so they are
		// checked only when it should be there.
		if (qdx)
		{
			EXPECT_GE(look.enemy_transparency, 32768);
			EXPECT_EQ(look.enemy_permutation, 3u);
		}
	}
}

// Rendering must not disturb the simulation: the same orders are played without and with a render
// size, and the digests have to agree line for line.
TEST(demo_frames, rendering_every_frame_keeps_the_digests)
{
	const std::filesystem::path &folder = demo_game_folder();
	ASSERT_FALSE(::testing::Test::HasFatalFailure());
	headless_options options = demo_skirmish_options(folder);
	options.ticks = 150;
	options.digest_every = 10;
	options.orders_path = std::string(VAEL_SOURCE_DIR) + "/data/demo/orders/skirmish walk.txt";
	int status = -1;
	const std::string plain = run_headless_in_process(options, &status);
	ASSERT_EQ(status, 0);
	// The same options are used again with only the render size changed, so a difference can only
	// come from rendering.
	options.render_width = 160;
	options.render_height = 120;
	const std::string rendered = run_headless_in_process(options, &status);
	ASSERT_EQ(status, 0);
	std::string digests;
	// Takes the output apart line by line and keeps the lines that do not start with "frame ",
	// which only the rendered run prints. Each kept line includes its newline, so the result can
	// be compared with the plain output as a whole.
	for (size_t start = 0; start < rendered.size();)
	{
		size_t end = rendered.find('\n', start);
		std::string line = rendered.substr(start, end - start + 1);
		// Searching backwards from position 0 can only match at the start of the line, which makes
		// this a prefix test.
		if (line.rfind("frame ", 0) != 0) digests += line;
		start = end == std::string::npos ? rendered.size() : end + 1;
	}
	EXPECT_EQ(digests, plain);
	// Makes sure that frames were drawn at all; otherwise the comparison above would prove
	// nothing.
	EXPECT_NE(rendered.find("frame "), std::string::npos);
}

// A game of three people, two of them on team 0, fought from tick 10; the
// shell's running state set (the runner has no shell) or not.
struct rankings_look
{
	bool running = false;
	frame_capture frame;
	rankings_overlay overlay = {};
};

// Sets the state from the tick callback, as the overlay looks at it when a frame is drawn. Without
// it the state stays as the runner left it, and the overlay is expected to draw nothing.
void run_the_game(int32_t, void *user)
{
	if (static_cast<rankings_look *>(user)->running) game->state = _game_state_running;
}

// place_camera casts its user pointer to a frame_capture, so it must be given the inner struct and
// not the whole look.
void place_rankings_camera(view_data *view, void *user)
{
	place_camera(view, &static_cast<rankings_look *>(user)->frame);
}

// Captures the frame first, then builds the overlay from the game as it stands at that moment.
// Each frame replaces the overlay, so the test sees the one belonging to the captured picture.
void capture_with_rankings(int32_t game_time, const bitmap_data *frame, void *user)
{
	rankings_look *look = static_cast<rankings_look *>(user);
	capture(game_time, frame, &look->frame);
	rankings_overlay_input input = {};
	input.game_running = game->state == _game_state_running;
	build_rankings_overlay(&input, &look->overlay);
}

// Two runs differ only in whether the game counts as running. The second is checked for the
// contents of its overlay, and the first serves as the plain picture to compare its pixels with.
TEST(demo_frames, the_rankings_overlay_lists_each_team_and_its_players_over_the_frame)
{
	const std::filesystem::path &folder = demo_game_folder();
	ASSERT_FALSE(::testing::Test::HasFatalFailure());
	rankings_look looks[2];
	for (int running = 0; running < 2; ++running)
	{
		rankings_look &look = looks[running];
		look.running = running;
		look.frame.camera = &frame_cameras[0];
		headless_options options = demo_skirmish_options(folder);
		options.ticks = 121;
		options.player_teams = {0, 0, 1};
		options.player_names = {"Aster", "Briar", "Corm"};
		options.orders_path = std::string(VAEL_SOURCE_DIR) + "/data/demo/orders/skirmish to the end.txt";
		options.render_width = 640;
		options.render_height = 480;
		// 120 for 121 ticks, so that the captured frame is the one at the end.
		options.render_every = options.ticks - 1;
		options.local_random_seed = 0x5eed;
		options.adjust_render_view = place_rankings_camera;
		options.after_ticks = run_the_game;
		options.after_ticks_user = &look;
		options.after_render = capture_with_rankings;
		options.render_user = &look;
		// The overlay's names need an interface font, which the headless runner lacks.
		use_busy_frame_services(true);
		int status = -1;
		run_headless_in_process(options, &status);
		use_busy_frame_services(false);
		ASSERT_EQ(status, 0);
		ASSERT_NE(look.frame.last, nullptr);
	}
	write_render_picture(looks[1].frame.last, "demo rankings 640x480 32");
	EXPECT_EQ(looks[1].frame.hash, 0x77242e72443119f4ull) << std::hex << "0x" << looks[1].frame.hash;

	// In its first 150 ticks a game lists its teams in rank order: team 0's
	// box followed by one narrower box for each of its two players, and team
	// 1's, which shows its one player's name.
	EXPECT_FALSE(looks[0].overlay.drawn) << "nothing while the game is not running";
	const rankings_overlay &overlay = looks[1].overlay;
	ASSERT_TRUE(overlay.drawn && overlay.show_summary && overlay.show_teams);
	// Two team boxes and the two players of team 0; the only player of team 1 gets no box, as the
	// team's box bears the name.
	ASSERT_EQ(overlay.box_count, 4);
	std::string order;
	for (int16_t i = 0; i < overlay.box_count; ++i)
		order += std::string(i ? ", " : "") + (overlay.boxes[i].player_box ? "player " : "team ") + overlay.boxes[i].name;
	// Either team may rank first, but the players must follow directly after their own team.
	EXPECT_TRUE(order == "team Corm, team Team 1, player Aster, player Briar" || order == "team Team 1, player Aster, player Briar, team Corm")
		<< order;
	EXPECT_STRNE(overlay.summary_left, "");
	EXPECT_STRNE(overlay.summary_right, "");

	// The boxes change only their own corner of the frame.
	const bitmap_data *plain = looks[0].frame.last, *ranked = looks[1].frame.last;
	// The corner the overlay may touch: the margin, a box, and 12 pixels for each possible team
	// beside it; downward, one row for each box and the height of one more.
	const int32_t right = RANKINGS_MARGIN + RANKINGS_BOX_WIDTH + 4 + 12 * MAXIMUM_TEAMS_PER_MAP;
	const int32_t bottom = RANKINGS_MARGIN + RANKINGS_OVERLAY_ROW_SPACING * overlay.box_count + RANKINGS_BOX_HEIGHT;
	int32_t inside = 0, outside = 0;
	for (int16_t y = 0; y < plain->height; ++y)
		for (int16_t x = 0; x < plain->width; ++x)
		{
			// Both runs have the same seed and orders, so a pixel differs only where the overlay
			// was drawn. The result is added as 0 or 1 to the count on its side of the border.
			const bool changed = reinterpret_cast<const uint32_t *>(plain->row_addresses[y])[x] !=
				reinterpret_cast<const uint32_t *>(ranked->row_addresses[y])[x];
			(x < right && y < bottom ? inside : outside) += changed;
		}
	EXPECT_EQ(outside, 0);
	EXPECT_GT(inside, 5 * RANKINGS_BOX_WIDTH * RANKINGS_BOX_HEIGHT / 2) << "five boxes, mostly filled";
	for (rankings_look &look : looks) dispose_pointer(look.frame.last);
}

// The test owns the bitmaps and frees them. A null means that no picture was made, which is what
// is expected of `above`.
struct screenshot_sizes
{
	bitmap_data *at_screen = nullptr, *below = nullptr, *above = nullptr;
	bool taken = false;
};

// Called between ticks, while the game still exists, as the screenshots are rendered anew from it.
// The flag keeps later ticks from taking them again and losing the first bitmaps.
void take_screenshots(int32_t game_time, void *user)
{
	screenshot_sizes *shots = static_cast<screenshot_sizes *>(user);
	if (game_time < 20 || shots->taken) return;
	shots->taken = true;
	// the headless screen is 640 x 480
	shots->at_screen = render_screenshot(640, 480);
	shots->below = render_screenshot(200, 150);
	shots->above = render_screenshot(1280, 960);
}

TEST(demo_frames, software_screenshots_up_to_the_screen_size)
{
	const std::filesystem::path &folder = demo_game_folder();
	ASSERT_FALSE(::testing::Test::HasFatalFailure());
	// a 565 screen: the headless map's shading tables are 16-bit
	static render_active_screen screen_565 = {_16bit_565_encoding, _rasterizer_software, 16, false};
	render_screen_services screen_services = {};
	// The service hands out an address, and a lambda without captures can only reach a static,
	// which also outlives this test along with the registration.
	screen_services.active_screen = [](void) { return &screen_565; };
	register_render_screen_services(&screen_services);
	screenshot_sizes shots;
	headless_options options = demo_skirmish_options(folder);
	options.ticks = 30;
	options.after_ticks = take_screenshots;
	options.after_ticks_user = &shots;
	int status = -1;
	run_headless_in_process(options, &status);
	ASSERT_EQ(status, 0);
	ASSERT_NE(shots.at_screen, nullptr);
	ASSERT_NE(shots.below, nullptr);
	EXPECT_EQ(shots.above, nullptr) << "larger than the screen needs tiles, which need a hardware view";
	EXPECT_EQ(shots.at_screen->width, 640);
	EXPECT_EQ(shots.below->height, 150);
	EXPECT_EQ(capture_screenshot(), nullptr) << "no screen without the shell";
	write_render_picture(shots.at_screen, "screenshot 640x480");
	write_render_picture(shots.below, "screenshot 200x150");
	EXPECT_EQ(shots.below->encoding, _16bit_565_encoding);
	// Counts the pixels that are not black; more than 15000 of the 30000 must be lit.
	int32_t lit = 0;
	for (int16_t y = 0; y < shots.below->height; ++y)
		for (int16_t x = 0; x < shots.below->width; ++x) lit += reinterpret_cast<const uint16_t *>(shots.below->row_addresses[y])[x] != 0;
	EXPECT_GT(lit, 200 * 150 / 2) << "the landscape fills the picture";
	dispose_pointer(shots.at_screen);
	dispose_pointer(shots.below);
	// The registration stays in force after the test, so a 32-bit screen is put in place for
	// whatever runs next.
	static render_active_screen screen_32 = {_32bit_encoding, _rasterizer_software, 32, false};
	screen_services.active_screen = [](void) { return &screen_32; };
	register_render_screen_services(&screen_services);
}

uint32_t show_contesting_ranges(void)
{
	return 0x40; // the game preference that shows contesting ranges
}

uint32_t hide_contesting_ranges(void)
{
	return 0;
}

// A global, because the user pointer of count_flags is already taken by the frame_capture.
int16_t flags_seen = 0;

void count_flags(int32_t, const bitmap_data *frame, void *user)
{
	// The time passed on does not matter, as capture ignores it.
	capture(0, frame, user);
	flags_seen = get_visible_flag_count();
}

// Plays the same scene with the preference off and on. The flag count shows that the ranges were
// found, the differing hashes that they reached the picture.
TEST(demo_frames, flag_scorings_circle_the_flags_when_asked)
{
	const std::filesystem::path &folder = demo_game_folder();
	ASSERT_FALSE(::testing::Test::HasFatalFailure());
	uint64_t hashes[2] = {};
	int16_t counts[2] = {};
	for (int shown = 0; shown < 2; ++shown)
	{
		shell_services shell = {};
		shell.game_preferences_flags = shown ? show_contesting_ranges : hide_contesting_ranges;
		register_shell_services(&shell);
		frame_capture frame;
		// High above the hill flag and looking steeply down, so that the circle lies within the
		// view.
		const demo_camera camera = {"flag", {46 * 512 + 256, 36 * 512, 6000}, angle(QUARTER_CIRCLE), angle(FULL_CIRCLE - 9000)};
		frame.camera = &camera;
		headless_options options = demo_skirmish_options(folder);
		options.ticks = 20;
		options.scoring = _game_scoring_last_man_on_the_hill; // the hill flag's scoring
		options.render_width = 320;
		options.render_height = 240;
		options.render_every = 40;
		options.adjust_render_view = place_camera;
		options.after_render = count_flags;
		options.render_user = &frame;
		int status = -1;
		run_headless_in_process(options, &status);
		ASSERT_EQ(status, 0);
		hashes[shown] = frame.hash;
		counts[shown] = flags_seen;
		if (shown) write_render_picture(frame.last, "demo flag ranges");
		dispose_pointer(frame.last);
	}
	// Leaves the preference off for the tests that follow, since the loop ended with it on.
	shell_services shell = {};
	shell.game_preferences_flags = hide_contesting_ranges;
	register_shell_services(&shell);
	EXPECT_EQ(counts[0], 0) << "the preference is off";
	EXPECT_GT(counts[1], 0);
	EXPECT_NE(hashes[0], hashes[1]) << "the circles are drawn";
}

// `triangles` counts the surfaces of the built view and `detailed` those with a detail key; the
// map splits the same triangles by key.
struct detail_keys
{
	bool active = false;
	int32_t triangles = 0, detailed = 0;
	std::map<uint32_t, int32_t> keys; // detail key: triangles
};

// Builds the mesh surfaces of an OpenGL view by hand, without drawing them, so the choice of
// detail can be tested without an OpenGL context.
void count_detail_keys(int32_t game_time, void *user)
{
	detail_keys *keys = static_cast<detail_keys *>(user);
	if (game_time != 5) return;
	keys->active = detail_maps_active();
	// Only describes a frame: it has a size and an encoding but no pixels, which is enough as
	// nothing is rasterized.
	static bitmap_data frame_buffer = {};
	frame_buffer.width = 640;
	frame_buffer.height = 480;
	frame_buffer.encoding = _opengl_frame_buffer_encoding;
	view_data view = {};
	build_observer_view(&view, 0, 640, 480);
	// The observer's view is the starting point, and these lines replace its place and rasterizer.
	// They must come before update_view_data, which brings the rest of the view in line with them,
	// and the region is built from the updated view.
	view.location.position = {44 * 512, 36 * 512, 3000}; // the hill's steep ring ahead
	view.location.yaw = angle(QUARTER_CIRCLE);
	view.location.pitch = angle(FULL_CIRCLE - 6000);
	view.rasterizer_code = _rasterizer_opengl;
	view.screen = &frame_buffer;
	update_view_data(&view);
	view.region = build_mesh_region(&view);
	render_surface_list list;
	view.main_surface_list = new_surface_list(&list);
	build_mesh_surface_list(&view, view.region);
	for (const render_surface *surface = list.first_surface; surface; surface = surface->next_surface)
	{
		keys->triangles++;
		const uint32_t detail = reinterpret_cast<const render_triangle *>(surface)->detail;
		if (detail) keys->detailed++;
		// Triangles without detail are counted too, under key 0.
		keys->keys[detail]++;
	}
}

// Stands in for the screen's settings, so the detail map is treated as wanted although the runner
// has no such screen.
void opengl_with_landscape_textures(int16_t *rasterizer_code, uint32_t *flags)
{
	*rasterizer_code = _rasterizer_opengl;
	*flags = _screen_pref_landscape_textures_flag;
}

TEST(demo_frames, the_demo_detail_map_lays_rock_on_the_hill)
{
	const std::filesystem::path &folder = demo_game_folder();
	ASSERT_FALSE(::testing::Test::HasFatalFailure());
	detail_maps_hooks hooks = {};
	hooks.get_screen_rasterizer = opengl_with_landscape_textures;
	// Set before the run, so that it is already in force while the map loads.
	detail_maps_set_hooks(&hooks);
	detail_keys keys;
	headless_options options = demo_skirmish_options(folder);
	options.ticks = 6;
	options.after_ticks = count_detail_keys;
	options.after_ticks_user = &keys;
	int status = -1;
	run_headless_in_process(options, &status);
	// Removed before the first assertion, so a failure cannot leave the hook behind for other
	// tests.
	detail_maps_set_hooks(nullptr);
	ASSERT_EQ(status, 0);
	EXPECT_TRUE(keys.active) << "the map's detail map is loaded with landscape textures on OpenGL";
	EXPECT_GT(keys.triangles, 0);
	EXPECT_GT(keys.detailed, 0);
	EXPECT_GE(keys.keys.size(), 2u) << "rock on the steep ring, grass below it";
}

// `found` tells a missing bitmap apart from a wrong sort; the other fields mean something only
// when it is set.
struct colour_key_sort
{
	bool found = false;
	uint32_t identifier = 0;
	bool transparent = false;
	int16_t category = NONE;
};

// Sorts a scene of one hand-made triangle whose bitmap is marked as colour-keyed for the moment,
// and records where it ends up.
void sort_a_colour_key_model_triangle(int32_t game_time, void *user)
{
	colour_key_sort *result = static_cast<colour_key_sort *>(user);
	if (game_time != 3) return;
	// a plain bitmap of the map's collections (the model's stone), marked as
	// colour-keyed for the sort (the demo's own have no index 0)
	const int16_t collections = get_collection_definitions()->count;
	bitmap_data *keyed = nullptr;
	for (int16_t c = 0; c < collections && !keyed; ++c)
		for (int16_t b = 0; b < get_collection_bitmap_count(c) && !keyed; ++b)
		{
			bitmap_data *bitmap = get_bitmap(c, b);
			// The bitmap must have none of the three kinds of transparency, so that the result can
			// only come from the flag set below.
			if (bitmap && !(bitmap->flags & (_1bit_transparency_encoded_flag | _4bit_transparency_encoded_flag | _bitmap_color_key_transparency_flag)))
			{
				keyed = bitmap;
				result->identifier = build_bitmap_identifier(uint32_t(c), uint32_t(b), 0, 0);
			}
		}
	if (!keyed) return;
	result->found = true;
	// This is the game's own bitmap and not a copy, so the flag has to be taken off again at the
	// end or the rest of the run would treat it as colour-keyed.
	keyed->flags = int16_t(keyed->flags | _bitmap_color_key_transparency_flag);
	// Starts an empty scene before render_new takes memory for the triangle.
	new_render_scene(0);
	render_model_triangle *triangle = render_new<render_model_triangle>();
	*triangle = {};
	// The surface is built without the transparent flag, so finding it afterwards shows that the
	// sort added it.
	triangle->header.flags = build_surface_flag_word(_surface_precise_z_flag, _surface_type_triangle, _surface_subtype_model_triangle);
	triangle->bitmap_identifier = result->identifier;
	// A list of a single surface, which is both its first and its last.
	render_surface_list list = {&triangle->header, &triangle->header, 1, 0};
	view_data view = {};
	postprocess_scene(&view, &list);
	result->transparent = render_surface_flags(&triangle->header) & _surface_transparent_flag;
	// With one surface in the scene only its own category has a count, so the loop finds that one;
	// NONE remains if it was sorted nowhere.
	for (int16_t c = 0; c < NUMBER_OF_SURFACE_CATEGORIES; ++c)
		if (get_surface_category(c)->count) result->category = c;
	keyed->flags = int16_t(keyed->flags & ~_bitmap_color_key_transparency_flag);
}

// Runs just long enough for the callback at tick 3. A colour-keyed texture has holes, so its
// triangle has to go with the translucent objects even though nothing else about it is
// transparent.
TEST(demo_frames, a_colour_key_model_triangle_sorts_as_translucent)
{
	const std::filesystem::path &folder = demo_game_folder();
	ASSERT_FALSE(::testing::Test::HasFatalFailure());
	colour_key_sort result;
	headless_options options = demo_skirmish_options(folder);
	options.ticks = 4;
	options.after_ticks = sort_a_colour_key_model_triangle;
	options.after_ticks_user = &result;
	int status = -1;
	run_headless_in_process(options, &status);
	ASSERT_EQ(status, 0);
	ASSERT_TRUE(result.found) << "a plain bitmap in the demo's collections";
	EXPECT_TRUE(result.transparent);
	EXPECT_EQ(result.category, _surface_category_translucent_objects);
}

} // namespace
