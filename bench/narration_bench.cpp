// A level's narration at its largest: one step of a 600 x 400 'prol' control
// (the text scrolled up a row and blended through its mask into a 32-bit
// dialog bitmap), on the demo data's fonts. A finished narration starts
// again outside the timing.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "bench_game_folder.h"
#include "collections.h"
#include "definitions.h"
#include "dialogs.h"
#include "errors.h"
#include "fonts.h"
#include "game.h"
#include "shading_tables.h"
#include "string_lists.h"
#include "world_math.h"

namespace {

constexpr int16_t NARRATION_ITEM = 900;
constexpr const char *NARRATION_TEXT =
	"The river has risen over the fords, and the old road north is the only way left.\r\r"
	"The scouts say the pass is held by the raiders of the hill, who have not been seen in the valley for three winters. "
	"Their fires were counted on the ridge last night: more than forty.\r\r"
	"Hold the bridge until the rain stops, then take the pass before their captains gather. "
	"Nobody is coming to help. The crows already know it.";

struct bench_narration
{
	// Member initialisers run before this body, so game_folder already exists here, and the
	// relative "tags" paths resolve in whatever directory is current after its construction.
	bench_narration()
	{
		initialize_error_state("Vael II");
		// A recursive copy without an overwrite option fails on files that already exist, so any
		// earlier "tags" has to go first.
		std::filesystem::remove_all("tags");
		std::filesystem::copy(std::filesystem::path(VAEL_GAME_DIR) / "tags", "tags", std::filesystem::copy_options::recursive);
		reset_shading_table_permutation_data();
		initialize_world();
		preinitialize_definitions();
		initialize_string_definitions();
		initialize_font_definitions();
		initialize_shapes();
		register_dialogs_with_world();
		register_vael_controls();
		if (!tag_files_initialize() || !tag_files_open(false, nullptr, 0, NONE) || !initialize_game_data()) abort();
		initialize_string_definitions_for_new_map();
		initialize_font_definitions_for_new_map();
		initialize_shapes_for_new_map();
		dialog = new_dialog(make_tag("wgal"), nullptr, nullptr, -1, 0);
		if (!dialog) abort();
		// The order is top, left, bottom, right, which makes the control 600 wide and 400 high,
		// the size of the bitmap it is drawn into.
		const rectangle2d bounds = {0, 0, 400, 600};
		new_unpressed_control(dialog, make_tag("prol"), NARRATION_ITEM, &bounds, "");
		font = font_tag_to_font_index(make_tag("i12r"));
	}

	// Gives the control its text, which it was created without. The benchmark calls this before
	// its loop and again whenever the narration has run out; false means the text was not
	// accepted.
	bool start(void)
	{
		const rgb_color gold = {65535, 52000, 20000, 0};
		return set_prologue_control_data(dialog, NARRATION_ITEM, 0, &gold, font, NARRATION_TEXT);
	}

	bench_game_folder game_folder{"vael_narration_bench_"};
	dialog_data *dialog = nullptr;
	int16_t font = NONE;
};

void one_narration_step_at_600_by_400_in_32_bit(benchmark::State &state)
{
	// Static, so repeated calls of the benchmark share one dialog and one set of loaded fonts.
	// Each call still restarts the narration through start(), so a run does not begin where the
	// previous one stopped.
	static bench_narration narration;
	if (narration.font == NONE || !narration.start())
	{
		state.SkipWithError("the narration could not start");
		return;
	}
	bitmap_data *target = new_bitmap(600, 400, 0, _32bit_encoding, 0);
	param_control_draw_verb draw = {target, 0};
	for (auto _ : state)
	{
		update_prologue_control(narration.dialog, NARRATION_ITEM);
		prologue_control_def_proc(_control_draw_verb, narration.dialog, NARRATION_ITEM, &draw);
		benchmark::DoNotOptimize(target->row_addresses[200][300]);
		// Checked after the draw, so the last step of a narration is timed like the others and
		// just the restart is left out.
		if (prologue_control_done(narration.dialog, NARRATION_ITEM))
		{
			state.PauseTiming();
			narration.start();
			state.ResumeTiming();
		}
	}
	dispose_pointer(target);
}
BENCHMARK(one_narration_step_at_600_by_400_in_32_bit)->Unit(benchmark::kMicrosecond);

} // namespace
