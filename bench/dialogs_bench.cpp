// Dialogs at their heaviest: invalidating the whole of a 640 x 480 dialog of
// 120 overlapping controls (the fixed point walks them all), a transparent
// 640 x 480 menu redrawn every frame into a 32-bit screen, and the wheel of a
// 300-pixel colour picker (222 pixels across), drawn pixel by pixel.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_game_folder.h"
#include "dialogs.h"
#include "drawing.h"
#include "errors.h"
#include "tag_groups.h"
#include "world_math.h"

namespace {

// Takes over drawing alone and leaves all other verbs to the default handler, so the boxes
// otherwise behave as plain controls.
intptr_t filled_box(int16_t verb, dialog_data *dialog, int16_t item, void *parameters)
{
	if (verb != _control_draw_verb) return default_control_handler(verb, dialog, item, parameters);
	control_data *control = find_control(dialog, item);
	// Each item gets its own colour. The numbers go up to 120, giving 60000; above 131 the product
	// would no longer fit in 16 bits.
	rgb_color color = {uint16_t(item * 500), 0x8000, uint16_t(65535 - item * 500), 0};
	fill_rectangle_clipped(static_cast<param_control_draw_verb *>(parameters)->dialog_bitmap, &color, &control->bounds, nullptr, 0, nullptr);
	return 0;
}

// A dialog tag of `count` controls on a 640 x 480 dialog, each overlapping its neighbours.
std::string dialog_tag(int16_t count, int16_t width, int16_t height)
{
	// A 12-byte header and 24 bytes for each control, all zero, so only fields that differ from
	// zero are set below. Fields are big-endian.
	std::string bytes(12 + 24 * size_t(count), 0);
	auto put = [&](size_t offset, int32_t value) { store_be16(&bytes[offset], uint16_t(value)); };
	put(0, 1);
	put(2, count);
	put(8, 480);
	put(10, 640);
	for (int16_t i = 0; i < count; ++i)
	{
		size_t p = 12 + 24 * size_t(i);
		store_be32(&bytes[p], make_tag("box "));
		// Controls are numbered from 1, the number that the invalidation benchmark marks first.
		put(p + 6, i + 1);
		// Twelve columns 50 apart, rows 45 apart. Control 119 starts at 550, 405 and, at 70 x 60,
		// ends at 620, 465, inside the dialog. The menu's boxes are 200 wide, so from column 9 on
		// (450 + 200 = 650) they pass the right edge, and drawing has to clip them.
		int16_t left = int16_t((i % 12) * 50), top = int16_t((i / 12) * 45);
		put(p + 16, top);
		put(p + 18, left);
		put(p + 20, top + height);
		put(p + 22, left + width);
	}
	// One zero byte per control follows the records, so the tag of 120 controls is 12 + 2880 + 120
	// = 3012 bytes long.
	bytes.append(size_t(count), '\0');
	return bytes;
}

struct bench_dialogs
{
	bench_dialogs()
	{
		initialize_error_state("Vael II");
		// Filled before any file is written, because the callbacks read sizes and bytes from here
		// through the context pointer.
		tags = {{make_tag("b120"), dialog_tag(120, 70, 60)}, {make_tag("menu"), dialog_tag(24, 200, 30)}};
		monolithic_file_tag_source source = {};
		source.context = this;
		source.get_header = [](void *context, int32_t n, tag_header *header) {
			bench_dialogs *self = static_cast<bench_dialogs *>(context);
			*header = {};
			header->group_tag = DIALOG_GROUP_TAG;
			header->subgroup_tag = self->tags[size_t(n)].first;
			snprintf(header->name, sizeof(header->name), "bench dialog %d", int(n));
			header->size = int32_t(self->tags[size_t(n)].second.size());
			header->version = 1;
			header->owner_index = NONE;
			header->signature = TAG_HEADER_SIGNATURE;
			return true;
		};
		source.read_data = [](void *context, int32_t n, int32_t offset, int32_t size, void *buffer) {
			memcpy(buffer, static_cast<bench_dialogs *>(context)->tags[size_t(n)].second.data() + offset, size_t(size));
			return true;
		};
		monolithic_file_tag_source empty = {};
		empty.get_header = source.get_header;
		empty.read_data = source.read_data;
		empty.context = this;
		bool written = bench_write_foundation_file(foundation_tag_file_names[0], source, int32_t(tags.size()));
		for (int i = 1; i < NUMBER_OF_FOUNDATION_TAG_FILES; ++i) written = written && bench_write_foundation_file(foundation_tag_file_names[i], empty, 0);
		// Unlike the collections benchmark, the tag files are opened once and stay open for all
		// runs; the destructor of game_folder closes them.
		if (!written || !tag_files_initialize() || !tag_files_open(false, nullptr, 0, NONE)) abort();
		// The four characters match the type that dialog_tag writes into each control, which is
		// what ties the boxes to filled_box.
		register_control_handler(make_tag("box "), filled_box);
	}

	// Declared first, so the folder exists before the constructor body writes into it.
	bench_game_folder game_folder{"vael_dialogs_bench_"};
	std::vector<std::pair<tag, std::string>> tags;
};

bench_dialogs &folder(void)
{
	static bench_dialogs instance;
	return instance;
}

void invalidate_120_overlapping_controls(benchmark::State &state)
{
	folder();
	dialog_data *dialog = new_dialog(make_tag("b120"), nullptr, nullptr, -1, 0);
	// A dialog with fewer controls would give a faster but meaningless time.
	if (get_dialog_item_count(dialog) != 120) state.SkipWithError("the dialog did not load");
	for (auto _ : state)
	{
		// Clean again, then the whole dialog at once.
		for (control_data *control = get_first_dialog_control(dialog); control; control = control->next)
			control->flags &= uint16_t(~(_control_dirty_flag | _control_background_dirty_flag));
		// One control is marked first, so the call for the whole dialog starts with a control
		// already dirty.
		set_dialog_item_dirty(dialog, 1);
		set_dialog_dirty(dialog);
		benchmark::DoNotOptimize(dialog->dirty_bounds);
	}
	dispose_dialog(dialog);
}
BENCHMARK(invalidate_120_overlapping_controls)->Unit(benchmark::kMicrosecond);

void transparent_menu_every_frame(benchmark::State &state)
{
	folder();
	dialog_data *menu = new_dialog(make_tag("menu"), nullptr, nullptr, -1, _dialog_is_transparent_flag | _dialog_has_no_background_flag);
	rgb_color backdrop = {0x2000, 0x2000, 0x4000, 0};
	set_dialog_background_color(menu, &backdrop);
	bitmap_data *screen = new_bitmap(640, 480, 0, _32bit_encoding, 0);
	// No dialog is passed: the menu is drawn because new_dialog has opened it, so it must stay
	// open throughout the loop.
	for (auto _ : state) benchmark::DoNotOptimize(render_dialogs(screen));
	dispose_pointer(screen);
	dispose_dialog(menu);
}
BENCHMARK(transparent_menu_every_frame)->Unit(benchmark::kMicrosecond);

void colour_picker_wheel_of_300_pixels(benchmark::State &state)
{
	initialize_world();
	// (300 - 3) / 4 is 74 in whole numbers, so the wheel is 3 * 74 = 222 pixels across and spans
	// 10 to 232 both ways.
	const int16_t q = (300 - 3) / 4;
	bitmap_data *screen = new_bitmap(640, 480, 0, _32bit_encoding, 0);
	rectangle2d wheel = {10, 10, int16_t(10 + 3 * q), int16_t(10 + 3 * q)};
	for (auto _ : state)
	{
		rasterize_color_picker_wheel(screen, &wheel, 0xC000);
		benchmark::DoNotOptimize(screen->row_addresses[0]);
	}
	dispose_pointer(screen);
}
BENCHMARK(colour_picker_wheel_of_300_pixels)->Unit(benchmark::kMicrosecond);

} // namespace
