// Writes seeds for the geometry, model and model animation fuzzers: a tower
// of two boxes, its model (with the tower's vertex count in front) and a
// two-frame animation with shadow maps, as the tag tool writes them.
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_support.h"

#include "model_animations.h"
#include "model_builder.h"
#include "models.h"

// Takes three output paths and an optional fourth, and returns 1 at the first step that fails,
// leaving the seeds already written in place. The geometry is built first because the model seed
// needs its vertex count.
int main(int argument_count, char **arguments)
{
	if (argument_count < 4) return 1;
	geometry_definition definition = new_geometry_definition(make_tag("ston"));
	definition.center = {512, 512, 0};
	geometry_data geometry;
	geometry.materials = {new_geometry_material("stone", 0), new_geometry_material("wood", 1)};
	std::string error;
	// The second box starts at x 1024, where the first ends, so the two touch over y 0 to 512 and
	// z 0 to 512.
	if (!build_geometry_from_boxes({{{0, 0, 0}, {1024, 1024, 2048}, 0, 0}, {{1024, 0, 0}, {1536, 512, 512}, 1, 0}}, &definition, &geometry, error))
		return 1;
	if (!fuzz_write_seed(arguments[1], encode_geometry_tag(definition, geometry))) return 1;
	// the renderer draws the same geometry
	if (argument_count > 4 && !fuzz_write_seed(arguments[4], encode_geometry_tag(definition, geometry))) return 1;

	model_definition model{};
	model.geometry_tag = make_tag("towr");
	model.geometry_index = NONE;
	model_definition_data cells;
	// One flag entry per vertex, so the index 4 set below needs a geometry of at least five
	// vertices.
	cells.vertex_flags.assign(geometry.vertices.size(), 0);
	cells.vertex_flags[4] = _vertex_deforms_mesh_flag;
	cells.permutations.resize(2);
	cells.cells = {{0, 0, _model_mesh_cell_is_impassable_walking_flag, 0}, {1, 1, _model_mesh_cell_replaces_mesh_flag, 0}};
	// Only the low eight bits of the count are kept, so the prefix is right only up to 255
	// vertices.
	std::vector<uint8_t> model_seed = {0, uint8_t(geometry.vertices.size())};
	const std::vector<uint8_t> model_tag = encode_model_tag(model, cells);
	model_seed.insert(model_seed.end(), model_tag.begin(), model_tag.end());
	if (!fuzz_write_seed(arguments[2], model_seed)) return 1;

	model_animation_definition animation{};
	animation.flags = _animation_back_and_forth_flag | _animation_initially_running_flag;
	animation.number_of_frames = 2;
	animation.ticks_per_frame = 3;
	// Zeroed slots would hold tag 0 rather than NONE_TAG, so all are set before the two used
	// frames are filled.
	for (model_animation_frame_definition &frame : animation.frames) frame.model_tag = NONE_TAG;
	animation.frames[0].model_tag = make_tag("towr");
	animation.frames[1].model_tag = make_tag("towr");
	animation.frames[1].permutation_index = 1;
	animation.shadow_map_width = animation.shadow_map_height = animation.shadow_bytes_per_row = 4;
	animation.forward_sound_tag = animation.backward_sound_tag = NONE_TAG;
	// 2 frames of 4 rows of 4 bytes make 32 bytes; the second frame's map starts at byte 16.
	return fuzz_write_seed(arguments[3], encode_model_animation_tag(animation, std::vector<uint8_t>(32, 0x80))) ? 0 : 1;
}
