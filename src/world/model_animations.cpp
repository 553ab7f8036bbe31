// model_animations: the 'anim' kind, model animations and model effects.
//
// Showing a frame (jump_model_animation_to_frame): a frame outside the
// definition's frames is logged and ignored (nothing changes, not even the
// tick count). Otherwise the tick count restarts; the same frame again
// changes nothing more; a frame of the same model type with another
// permutation only changes the current model's permutation; any other frame
// replaces the current model by a new one and recomputes the landscape's
// level-of-detail visibility under it.
//
// Stepping (advance_model_animation) goes one frame in the current
// direction: cycling wraps (with the forward sound past the end, the
// backward sound before the start), back and forth turns at the ends (and
// shows the end frame again), any other animation stops on its end frame.
#include "model_animations.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "data_arrays.h"
#include "definitions.h"
#include "errors.h"
#include "geometry.h"
#include "mesh.h"
#include "models.h"
#include "game_version_access.h"
#include "record_bytes.h"
#include "services_map_actions.h"
#include "services_sound.h"
#include "tag_files.h"
#include "world_digest.h"

#include "lockstep.h"

namespace {

// The four flags fill bits 4 to 7 of a block's word; the other bits are left alone by the code
// here. The cells are numbered round the block, not row by row, and the corner tables below must
// keep that order.
enum
{
	LOD_CELL_0_VISIBLE_FLAG = 1 << 4, // (2x, 2y)
	LOD_CELL_1_VISIBLE_FLAG = 1 << 5, // (2x + 1, 2y)
	LOD_CELL_2_VISIBLE_FLAG = 1 << 6, // (2x + 1, 2y + 1)
	LOD_CELL_3_VISIBLE_FLAG = 1 << 7, // (2x, 2y + 1)
	// Dropping the fractional bits gives a cell and the extra bit halves it: a point in cell 7
	// falls in block 3.
	LOD_BLOCK_SHIFT = WORLD_FRACTIONAL_BITS + 1 // a block is 2 x 2 cells
};

// With no projectile code registered every tag resolves to none, so an effect that asks for a
// projectile reports an error to its map action and the empty procedure below is not reached.
int16_t default_projectile_definition_index(tag) { return NONE; }
void default_new_projectile(int16_t, const world_point3d *) {}

struct model_animations_global_data
{
	// For the run.
	model_effect_projectile_hooks projectile_hooks;
};

model_animations_global_data model_animations_globals = {{default_projectile_definition_index, default_new_projectile}};

datum_globals model_animation_array = {"model animation", MAXIMUM_MODEL_ANIMATIONS_PER_MAP, sizeof(model_animation_data), 0, 0, 0, 0, 0,
	nullptr, nullptr};
datum_globals model_effect_array = {"model_effects", MAXIMUM_ACTIVE_MODEL_EFFECTS_PER_MAP, sizeof(model_effect_data), 0, 0, 0, 0, 0,
	nullptr, nullptr};

// The sound comes from the animation's own location, not its model's, so it can be played while no
// model exists.
void play_animation_sound_at(const model_animation_data *animation, int16_t sound_index)
{
	play_sound_with_flags(sound_index, NONE, &animation->location, MODEL_ANIMATION_SOUND_PITCH, 0);
}

// The level-of-detail visibility bits of every 2 x 2 block under a model.
void update_lod_visibility_under_model(const model_data *model)
{
	int32_t word_count = 0;
	uint16_t *words = get_mesh_LOD_data(&word_count);
	// Without visibility words or a loaded mesh there is nothing to keep up to date.
	if (!words || !mesh_is_loaded()) return;
	// One word stands for a block two cells wide, so a row of words is half as long as a row of
	// cells.
	const int32_t row_length = get_mesh_width() / 2;
	if (row_length <= 0) return;
	const world_rectangle3d &bounds = model->bounds;
	// The corners are sorted first, so bounds stored in either order work. The upper limit is
	// exclusive and one past the block of the far corner: cells 4 to 7 give blocks 2 and 3, so x0
	// is 2 and x1 is 4.
	const int32_t x0 = std::min(bounds.minimum_corner.x, bounds.maximum_corner.x) >> LOD_BLOCK_SHIFT;
	const int32_t x1 = (std::max(bounds.minimum_corner.x, bounds.maximum_corner.x) >> LOD_BLOCK_SHIFT) + 1;
	const int32_t y0 = std::min(bounds.minimum_corner.y, bounds.maximum_corner.y) >> LOD_BLOCK_SHIFT;
	const int32_t y1 = (std::max(bounds.minimum_corner.y, bounds.maximum_corner.y) >> LOD_BLOCK_SHIFT) + 1;
	// Taken from the number of words, so the loop cannot run past the array even if the mesh has
	// more rows than it covers.
	const int32_t rows = word_count / row_length;
	static const int32_t corner_dx[4] = {0, 1, 1, 0}, corner_dy[4] = {0, 0, 1, 1};
	static const uint16_t corner_flags[4] = {LOD_CELL_0_VISIBLE_FLAG, LOD_CELL_1_VISIBLE_FLAG, LOD_CELL_2_VISIBLE_FLAG, LOD_CELL_3_VISIBLE_FLAG};
	for (int32_t y = std::max(y0, 0); y < y1 && y < rows; ++y)
	{
		for (int32_t x = std::max(x0, 0); x < x1 && x < row_length; ++x)
		{
			uint16_t &word = words[y * row_length + x];
			for (int32_t corner = 0; corner < 4; ++corner)
			{
				const mesh_cell *cell = get_mesh_cell(2 * x + corner_dx[corner], 2 * y + corner_dy[corner]);
				// The bit is written both ways, so a cell that is rendered again gets its bit back
				// and a second pass over the same block does no harm.
				if (cell->flags & _mesh_cell_is_not_rendered_flag) word = uint16_t(word & ~corner_flags[corner]);
				else word = uint16_t(word | corner_flags[corner]);
			}
		}
	}
}

// Several surfaces may share a material, so the whole list is walked and each match is changed. A
// model without geometry is left alone.
void set_material_transparency(const model_data *model, int16_t material_index, fixed_fraction transparency)
{
	geometry_data *geometry = get_model_geometry_data(model);
	if (!geometry) return;
	for (geometry_surface &surface : geometry->surfaces)
	{
		if (surface.material_index == material_index) surface.transparency = transparency;
	}
}

} // namespace

// ---------------------------------------------------------------- hooks

void register_model_effect_projectile_hooks(const model_effect_projectile_hooks *hooks)
{
	// Null puts the defaults back. Otherwise a null member leaves the current entry in place, so
	// the table never holds a null procedure and new_model_effect can call through it without a
	// test.
	model_effect_projectile_hooks &table = model_animations_globals.projectile_hooks;
	if (!hooks)
	{
		table = {default_projectile_definition_index, default_new_projectile};
		return;
	}
	if (hooks->projectile_definition_index) table.projectile_definition_index = hooks->projectile_definition_index;
	if (hooks->new_projectile) table.new_projectile = hooks->new_projectile;
}

// ---------------------------------------------------------------- life cycle

void initialize_model_animations(void)
{
	// Tests the array's data so that a repeated call does not allocate it twice.
	if (!model_animation_array.data) initialize_data(&model_animation_array);

	// The definitions have no start-up call of their own in this module: they are started, readied
	// for a map and emptied together with the animations that use them.
	initialize_model_animation_definitions();

}

void initialize_model_animations_for_new_map(void)
{
	initialize_data_for_new_map(&model_animation_array);
	initialize_model_animation_definitions_for_new_map();
}

void dispose_model_animations_from_old_map(void)
{
	dispose_data_from_old_map(&model_animation_array);
	dispose_model_animation_definitions_from_old_map();
}

void initialize_model_effects(void)
{
	if (!model_effect_array.data) initialize_data(&model_effect_array);
}

void initialize_model_effects_for_new_map(void)
{
	initialize_data_for_new_map(&model_effect_array);
}

void dispose_model_effects_from_old_map(void)
{
	dispose_data_from_old_map(&model_effect_array);
}

// ---------------------------------------------------------------- animations

model_animation_data *get_model_animation_data(int16_t animation_index)
{
	// A count of NONE or an index out of range gives null before the array is touched; callers
	// rely on null for an animation that is not there.
	if (model_animation_array.count == NONE || animation_index < 0 || animation_index >= MAXIMUM_MODEL_ANIMATIONS_PER_MAP) return nullptr;
	return static_cast<model_animation_data *>(try_and_get_datum(&model_animation_array, animation_index));
}

int16_t new_model_animation(const new_model_animation_data *request)
{
	// The type and its definition are settled before a slot is taken, so a refused request leaves
	// nothing to undo.
	if (request->type == NONE) return NONE;
	const model_animation_definition *definition = get_model_animation_definition(request->type);
	if (!definition) return NONE;
	const int16_t index = new_datum(&model_animation_array);
	if (index == NONE) return NONE;

	model_animation_data *animation = get_model_animation_data(index);
	animation->type = request->type;
	animation->state = (definition->flags & _animation_initially_running_flag) ? _animation_running : _animation_stopped;
	animation->location = request->location;
	// The cycling and back and forth settings are copied into the animation's own flags, and
	// advance_model_animation reads those and not the definition's. The direction bit beside them
	// changes as the animation plays.
	animation->flags = _private_animating_forward_flag;
	if (definition->flags & _animation_cycles_flag) animation->flags |= _private_animating_cycling_flag;
	if (definition->flags & _animation_back_and_forth_flag) animation->flags |= _private_animating_back_and_forth_flag;
	animation->ticks_elapsed = 0;
	// Both must be none before the first jump: a leftover frame index could make the jump return
	// early without a model, and a leftover model index would delete a model that is not this
	// animation's.
	animation->current_frame_index = NONE;
	animation->current_model_index = NONE;

	int16_t first_frame = 0;
	if (definition->flags & _random_initial_frame_flag)
	{
		int32_t frames = definition->number_of_frames;
		// Up to this play version the last frame could not be drawn. With 8 frames and a draw of
		// 60000, the newer rule gives 8 * 60000 >> 16 = 7 and the older one 7 * 60000 >> 16 = 6.
		if (current_game_play_version() <= MODEL_ANIMATION_RANDOM_FRAME_SKIPS_LAST_VERSION) frames -= 1;
		// Drawn before the frame count is tested, so the random sequence moves on by one whatever
		// the definition holds.
		const uint16_t draw = vael_random();
		first_frame = frames > 0 ? int16_t((frames * int32_t(draw)) >> 16) : 0;
	}
	else if (animation->state == _animation_running)
	{
		// Only an animation that starts on frame 0 and is running plays this; a random first frame
		// is silent.
		play_animation_sound_at(animation, definition->forward_sound_type);
	}
	// Comes last because the jump reads the type and location set above and creates the model. If
	// the definition has no frames the jump changes nothing, and the index returned belongs to an
	// animation without a model.
	jump_model_animation_to_frame(index, first_frame);
	return index;
}

void delete_model_animation(int16_t animation_index)
{
	model_animation_data *animation = get_model_animation_data(animation_index);
	if (!animation) return;
	const int16_t model_index = animation->current_model_index;
	// Cleared before the model goes, so a search by model index made during the deletion no longer
	// finds this animation.
	animation->current_model_index = NONE;
	if (model_index != NONE) delete_model(model_index);
	delete_datum(&model_animation_array, animation_index);
}

void jump_model_animation_to_frame(int16_t animation_index, int16_t frame_index)
{
	model_animation_data *animation = get_model_animation_data(animation_index);
	const model_animation_definition *definition = animation ? get_model_animation_definition(animation->type) : nullptr;
	if (!definition) return;
	if (frame_index < 0 || frame_index >= model_animation_frame_count(definition))
	{
		log_message(VAEL_HERE, "vassert: %s - %s",
			csprintf(temporary, "model animation frame %d not in (0, %d]", frame_index, definition->number_of_frames),
			"frame_index>=0 && frame_index<definition->number_of_frames");
		return;
	}
	// Restarted before the test for the same frame, so that jumping to the frame already shown
	// gives it a full display time again.
	animation->ticks_elapsed = 0;
	if (frame_index == animation->current_frame_index) return;

	const model_animation_frame_definition &frame = definition->frames[frame_index];
	const int16_t previous_index = animation->current_frame_index;
	animation->current_frame_index = frame_index;
	// The previous index is none on the first jump, so it must be checked before it is used to
	// look into the frames.
	if (previous_index >= 0 && previous_index < model_animation_frame_count(definition) && animation->current_model_index != NONE)
	{
		const model_animation_frame_definition &previous = definition->frames[previous_index];
		model_data *model = get_model_data(animation->current_model_index);
		// The shortcut needs the same model type and a different permutation. Two frames that
		// agree in both still go on to the replacement below.
		if (model && previous.model_type == frame.model_type && previous.permutation_index != frame.permutation_index)
		{
			// Current and desired permutation are set together, so the model is not left changing
			// from one to the other.
			model->model_permutation = frame.permutation_index;
			model->desired_model_permutation = frame.permutation_index;
			return;
		}
	}

	if (animation->current_model_index != NONE)
	{
		const int16_t old_model = animation->current_model_index;
		// Cleared first for the same reason as in delete_model_animation.
		animation->current_model_index = NONE;
		delete_model(old_model);
	}
	// The model takes its place and pitch from the animation's location but always a yaw of 0. The
	// owner index ties it back to this animation.
	new_model_data request = {};
	request.type = frame.model_type;
	request.permutation_index = frame.permutation_index;
	request.position = animation->location.position;
	request.yaw = 0;
	request.pitch = animation->location.pitch;
	request.owner_model_animation_index = animation_index;
	// If no model could be made the index is none while the frame index has already moved on; the
	// animation keeps stepping, and the jump to its next frame tries again.
	animation->current_model_index = new_model(&request);
	if (const model_data *model = get_model_data(animation->current_model_index)) update_lod_visibility_under_model(model);
}

void advance_model_animation(int16_t animation_index)
{
	model_animation_data *animation = get_model_animation_data(animation_index);
	const model_animation_definition *definition = animation ? get_model_animation_definition(animation->type) : nullptr;
	if (!definition) return;
	const int16_t frames = int16_t(model_animation_frame_count(definition));
	const bool forward = animation->flags & _private_animating_forward_flag;
	// May lie one outside the frames at either end; each branch below has to deal with that before
	// it jumps, since the jump refuses such a frame.
	const int16_t next = int16_t(animation->current_frame_index + (forward ? 1 : -1));

	// Tested before back and forth, so an animation with both flags cycles.
	if (animation->flags & _private_animating_cycling_flag)
	{
		if (next >= frames)
		{
			jump_model_animation_to_frame(animation_index, 0);
			play_animation_sound_at(animation, definition->forward_sound_type);
		}
		else if (next < 0)
		{
			jump_model_animation_to_frame(animation_index, int16_t(frames - 1));
			play_animation_sound_at(animation, definition->backward_sound_type);
		}
		else
		{
			jump_model_animation_to_frame(animation_index, next);
		}
	}
	else if (animation->flags & _private_animating_back_and_forth_flag)
	{
		// Three frames are shown as 0, 1, 2, 2, 1, 0, 0, 1. At the end the jump goes to the frame
		// already shown, which only restarts its ticks, so an end frame stays for two periods.
		if (next >= frames)
		{
			animation->flags &= uint16_t(~_private_animating_forward_flag);
			jump_model_animation_to_frame(animation_index, int16_t(frames - 1));
			play_animation_sound_at(animation, definition->backward_sound_type);
		}
		else if (next < 0)
		{
			animation->flags |= _private_animating_forward_flag;
			jump_model_animation_to_frame(animation_index, 0);
			play_animation_sound_at(animation, definition->forward_sound_type);
		}
		else
		{
			jump_model_animation_to_frame(animation_index, next);
		}
	}
	else if (next >= frames || next < 0)
	{
		// The end frame and its model stay. Since the direction is kept too, starting the
		// animation again from here only leads back to this line, unless it has first been moved
		// to another frame.
		animation->state = _animation_stopped;
	}
	else
	{
		jump_model_animation_to_frame(animation_index, next);
	}
}

void play_model_animation_sound(int16_t animation_index, int16_t sound_index)
{
	const model_animation_data *animation = get_model_animation_data(animation_index);
	if (animation) play_animation_sound_at(animation, sound_index);
}

// Goes on from the present frame and tick count, and plays no sound.
void start_model_animation(int16_t animation_index)
{
	model_animation_data *animation = get_model_animation_data(animation_index);
	if (animation) animation->state = _animation_running;
}

int16_t set_model_animation_identifier(int16_t animation_index, int16_t identifier)
{
	// The identifier is read back afterwards, so the caller learns what the animation really
	// carries, or none when the slot is unused.
	set_datum_identifier(&model_animation_array, animation_index, identifier);
	const model_animation_data *animation = get_model_animation_data(animation_index);
	return animation ? animation->identifier : int16_t(NONE);
}

int16_t model_animation_identifier_to_model_animation_index(int16_t identifier)
{
	if (model_animation_array.count == NONE) return NONE;
	for (int16_t index = 0; index < model_animation_array.count; ++index)
	{
		const model_animation_data *animation = get_model_animation_data(index);
		if (animation && animation->identifier == identifier) return index;
	}
	return NONE;
}

// Identifiers that match no animation are left out and the rest move up: three identifiers with
// the middle one unknown give two indexes and a result of 2. Positions in the two lists therefore
// need not agree, and the index list must have room for the full count.
int16_t model_animation_identifiers_to_model_animation_indexes(const int16_t *identifiers, int16_t *indexes, int16_t count)
{
	int16_t found = 0;
	for (int16_t n = 0; n < count; ++n)
	{
		const int16_t index = model_animation_identifier_to_model_animation_index(identifiers[n]);
		if (index != NONE) indexes[found++] = index;
	}
	return found;
}

int16_t get_model_animation_index_from_current_model_index(int16_t model_index)
{
	// None is refused up front because an animation without a model holds none as well and would
	// otherwise match.
	if (model_animation_array.count == NONE || model_index == NONE) return NONE;
	for (int16_t index = 0; index < model_animation_array.count; ++index)
	{
		const model_animation_data *animation = get_model_animation_data(index);
		if (animation && animation->current_model_index == model_index) return index;
	}
	return NONE;
}

// For a model that is being deleted by someone else: the animation forgets it but keeps its frame.
// A jump to that same frame does not bring a model back; a jump to another one makes a new model.
void update_model_animations_for_deleted_model(int16_t model_index)
{
	if (model_animation_array.count == NONE) return;
	for (int16_t index = 0; index < model_animation_array.count; ++index)
	{
		model_animation_data *animation = get_model_animation_data(index);
		if (animation && animation->current_model_index == model_index) animation->current_model_index = NONE;
	}
}

void update_model_animations(void)
{
	if (model_animation_array.count == NONE) return;
	for (int16_t index = 0; index < model_animation_array.count; ++index)
	{
		model_animation_data *animation = get_model_animation_data(index);
		if (!animation || animation->state != _animation_running) continue;
		const model_animation_definition *definition = get_model_animation_definition(animation->type);
		if (!definition) continue;
		animation->ticks_elapsed = int16_t(animation->ticks_elapsed + 1);
		// The comparison is strict, so a frame lasts one tick more than the definition says: with
		// 3 ticks per frame the count runs 1, 2, 3, 4 and the step comes on the fourth.
		if (animation->ticks_elapsed > definition->ticks_per_frame)
		{
			// Reset here and not left to the jump, since an animation that stops on its end frame
			// makes no jump.
			animation->ticks_elapsed = 0;
			// An animation of one frame is never advanced, so it also never reaches the step that
			// would stop it and stays running.
			if (definition->number_of_frames > 1) advance_model_animation(index);
		}
	}
}

// ---------------------------------------------------------------- effects

model_effect_data *get_model_effect_data(int16_t effect_index)
{
	if (model_effect_array.count == NONE || effect_index < 0 || effect_index >= MAXIMUM_ACTIVE_MODEL_EFFECTS_PER_MAP) return nullptr;
	return static_cast<model_effect_data *>(try_and_get_datum(&model_effect_array, effect_index));
}

// True only when a new effect was started. False covers both a failure, which is reported to the
// map action if there is one, and a request that was handed to an effect already running on the
// model.
bool new_model_effect(int16_t model_index, int32_t map_action_identifier, const new_model_effect_data *request)
{
	// The effect reports to the action its identifier names (NONE and identifiers outside 16 bits name none).
	const int16_t map_action = map_action_identifier >= INT16_MIN && map_action_identifier <= INT16_MAX && map_action_identifier != NONE
		? action_identifier_to_action_index(int16_t(map_action_identifier))
		: int16_t(NONE);
	model_data *model = get_model_data(model_index);

	// This kind of request looks for an effect already on the model and redirects it. When there
	// is none it goes on and starts an ordinary effect.
	if (request->flags & _permutation_change_only_flag)
	{
		model_effect_data *existing = nullptr;
		for (int16_t index = 0; model_effect_array.count != NONE && index < model_effect_array.count; ++index)
		{
			model_effect_data *effect = get_model_effect_data(index);
			// The search does not stop at a match, so of several effects on the model the one with
			// the highest index is taken.
			if (effect && effect->model_index == model_index) existing = effect;
		}
		if (existing && model)
		{
			if (request->new_permutation != NO_PERMUTATION_CHANGE)
			{
				// The running change is turned round: its target becomes the start, the request
				// becomes the target, and the ticks are mirrored. After 10 of 30 ticks from A to
				// B, a request for A goes on at tick 20 from B to A, so the mix of the two does
				// not jump. The old target must be read before it is replaced.
				model->model_permutation = existing->new_permutation;
				existing->new_permutation = int16_t(request->new_permutation);
				model->desired_model_permutation = int16_t(request->new_permutation);
				existing->ticks = int16_t(existing->duration - existing->ticks);
			}
			return false;
		}
	}

	// A missing model, a negative duration and a full array share one failure. The slot is asked
	// for last, so a bad request does not use one up.
	const int16_t effect_index = model && request->duration >= 0 ? new_datum(&model_effect_array) : int16_t(NONE);
	if (effect_index == NONE)
	{
		if (map_action != NONE) set_map_action_error(map_action);
		return false;
	}

	model_effect_data *effect = get_model_effect_data(effect_index);
	effect->map_action_identifier = map_action_identifier;
	effect->model_index = model_index;
	effect->ticks = 0;
	effect->flags = request->flags;
	effect->duration = request->duration;
	effect->delta_yaw = request->delta_yaw;
	effect->delta_pitch = request->delta_pitch;
	// This permutation is shown at once, while the new permutation further down is the one faded
	// to. It has to be set first, because without a new permutation the effect takes the model's
	// current one as its target.
	if (request->set_permutation != NO_PERMUTATION_CHANGE)
	{
		model->model_permutation = int16_t(request->set_permutation);
		model->desired_model_permutation = int16_t(request->set_permutation);
	}
	effect->new_permutation = request->new_permutation != NO_PERMUTATION_CHANGE ? int16_t(request->new_permutation) : model->model_permutation;
	model->desired_model_permutation = effect->new_permutation;

	effect->material_fading_index = int16_t(request->material_fading_index);
	// The fade starts from the first surface with the material, which stands for all of them;
	// without such a surface it starts from 0.
	effect->material_initial_transparency = 0;
	if (const geometry_data *geometry = get_model_geometry_data(model))
	{
		for (const geometry_surface &surface : geometry->surfaces)
		{
			if (surface.material_index == effect->material_fading_index)
			{
				effect->material_initial_transparency = surface.transparency;
				break;
			}
		}
	}
	effect->material_final_transparency = request->material_final_transparency;
	if (request->flags & _scale_model_flag)
	{
		effect->initial_scale = request->initial_scale;
		effect->final_scale = request->final_scale;
	}
	else
	{
		// Not used for drawing without the scale flag, but both scales enter the world digest and
		// so need a definite value.
		effect->initial_scale = GEOMETRY_NORMAL_SCALE;
		effect->final_scale = GEOMETRY_NORMAL_SCALE;
	}

	if (request->flags & _create_projectile_flag)
	{
		const model_effect_projectile_hooks &hooks = model_animations_globals.projectile_hooks;
		const int16_t projectile_type = hooks.projectile_definition_index(request->projectile_type_to_create);
		// A projectile type that does not resolve marks the map action as failed, but the effect
		// itself has started and runs on.
		if (projectile_type != NONE) hooks.new_projectile(projectile_type, &request->projectile_origin);
		else if (map_action != NONE) set_map_action_error(map_action);
	}
	return true;
}

void update_model_effects(void)
{
	if (model_effect_array.count == NONE) return;
	for (int16_t index = 0; index < model_effect_array.count; ++index)
	{
		model_effect_data *effect = get_model_effect_data(index);
		if (!effect) continue;
		model_data *model = get_model_data(effect->model_index);
		if (!model) continue;
		// Counted before the comparison, so durations of 0 and 1 both finish on the first update.
		// In the branch below the duration is at least 2, which keeps the divisions by it valid.
		effect->ticks = int16_t(effect->ticks + 1);

		if (effect->ticks < effect->duration)
		{
			bool matrices_changed = false;
			if (effect->delta_yaw || effect->delta_pitch)
			{
				// The turn is added once for each update before the last, and the last adds none:
				// with a duration of 10 the model turns nine times.
				model->current_yaw = angle(model->current_yaw + effect->delta_yaw);
				model->current_pitch = angle(model->current_pitch + effect->delta_pitch);
				build_model_vectors(model->current_yaw, model->current_pitch, &model->forward_vector, &model->up_vector);
				matrices_changed = true;
			}
			// The share of the duration that has passed, as a fraction below one: 15 ticks of 30
			// give half. It serves both the crossfade of permutations and the fading of the model.
			const int32_t position = effect->ticks * int32_t(FIXED_ONE - 1) / effect->duration;
			if (!(position >= 0 && position < FIXED_ONE - 1)) log_message(VAEL_HERE, "assert: %s", "position>=0 && position<FIXED_ONE-1");
			model->permutation_crossfade_amount = fixed_fraction(position);
			// Fading in runs the transparency down to 0 and fading out runs it up. With both flags
			// set, fading out is written last and wins.
			if (effect->flags & _fade_model_in_flag) model->transparency = fixed_fraction(FIXED_ONE - 1 - position);
			if (effect->flags & _fade_model_out_flag) model->transparency = fixed_fraction(position);
			if (effect->material_fading_index != NONE)
			{
				const int32_t initial = effect->material_initial_transparency, final = effect->material_final_transparency;
				// Worked out from the stored start and not from the present value, so rounding
				// does not pile up: from 0 to 40000, tick 5 of 20 gives 10000.
				set_material_transparency(model, effect->material_fading_index,
					fixed_fraction(initial + effect->ticks * (final - initial) / effect->duration));
			}
			if (effect->flags & _scale_model_flag)
			{
				// A straight line between the two scales, the same on all three axes: from 100 to
				// 300, tick 5 of 20 gives 150.
				const int16_t scale = int16_t(effect->initial_scale + (effect->final_scale - effect->initial_scale) * effect->ticks / effect->duration);
				model->scale_vector = {scale, scale, scale};
				matrices_changed = true;
			}
			// Waits until both the turn and the scale are written, so the matrices are rebuilt
			// once at most for an effect in a tick.
			if (matrices_changed) update_model_matrices(model);
			continue;
		}

		// The range is tested before the identifier is narrowed to 16 bits; otherwise a larger one
		// could wrap round to another action's identifier.
		if (effect->map_action_identifier != NONE && effect->map_action_identifier >= INT16_MIN && effect->map_action_identifier <= INT16_MAX)
			set_map_action_success(action_identifier_to_action_index(int16_t(effect->map_action_identifier)));
		// The steps above stop short of the end, so the final transparency, permutation, material
		// and scale are written exactly here.
		if (effect->flags & _fade_model_in_flag) model->transparency = 0;
		if (effect->flags & _fade_model_out_flag) model->transparency = fixed_fraction(FIXED_ONE - 1);
		// Crossfade and both permutations change together, so the model shows the target alone and
		// has no change pending.
		model->permutation_crossfade_amount = 0;
		model->model_permutation = effect->new_permutation;
		model->desired_model_permutation = effect->new_permutation;
		if (effect->material_fading_index != NONE)
			set_material_transparency(model, effect->material_fading_index, effect->material_final_transparency);
		if (effect->flags & _scale_model_flag)
		{
			model->scale_vector = {effect->final_scale, effect->final_scale, effect->final_scale};
			update_model_matrices(model);
		}
		// Deleted after the last write through the model pointer, which must not be used beyond
		// this line. The effect goes last because its model index is still read here.
		if (effect->flags & _delete_model_on_completion_flag) delete_model(effect->model_index);
		delete_datum(&model_effect_array, index);
	}
}

// ---------------------------------------------------------------- the world digest

inline constexpr digest_member model_animation_digest_members[] = {VAEL_DIGEST_VALUE(model_animation_data, identifier),
	VAEL_DIGEST_VALUE(model_animation_data, flags), VAEL_DIGEST_VALUE(model_animation_data, type),
	VAEL_DIGEST_VALUE(model_animation_data, state),
	VAEL_DIGEST_RECORD(model_animation_data, location, world_location3d_digest_description),
	VAEL_DIGEST_VALUE(model_animation_data, ticks_elapsed), VAEL_DIGEST_VALUE(model_animation_data, current_frame_index),
	VAEL_DIGEST_VALUE(model_animation_data, current_model_index), VAEL_DIGEST_UNUSED(model_animation_data, unused)};
// The index of the current model is part of the digest, so machines in lock step must agree on the
// slots their models get and not only on the frame shown.
VAEL_DIGEST_DESCRIPTION(model_animation, model_animation_data);

void add_model_animations_to_world_digest(world_digest *digest)
{
	world_digest_add_datum_array(digest, &model_animation_array, &model_animation_digest_description);
}

inline constexpr digest_member model_effect_digest_members[] = {VAEL_DIGEST_VALUE(model_effect_data, identifier),
	VAEL_DIGEST_VALUE(model_effect_data, model_index), VAEL_DIGEST_VALUE(model_effect_data, map_action_identifier),
	VAEL_DIGEST_VALUE(model_effect_data, ticks), VAEL_DIGEST_VALUE(model_effect_data, flags),
	VAEL_DIGEST_VALUE(model_effect_data, duration), VAEL_DIGEST_VALUE(model_effect_data, delta_yaw),
	VAEL_DIGEST_VALUE(model_effect_data, delta_pitch), VAEL_DIGEST_VALUE(model_effect_data, new_permutation),
	VAEL_DIGEST_VALUE(model_effect_data, material_fading_index),
	VAEL_DIGEST_VALUE(model_effect_data, material_initial_transparency),
	VAEL_DIGEST_VALUE(model_effect_data, material_final_transparency), VAEL_DIGEST_VALUE(model_effect_data, initial_scale),
	VAEL_DIGEST_VALUE(model_effect_data, final_scale), VAEL_DIGEST_UNUSED(model_effect_data, unused)};
// A field added to the effect record has to be listed here too, or a difference in it between
// machines goes unnoticed.
VAEL_DIGEST_DESCRIPTION(model_effect, model_effect_data);

void add_model_effects_to_world_digest(world_digest *digest)
{
	world_digest_add_datum_array(digest, &model_effect_array, &model_effect_digest_description);
}
