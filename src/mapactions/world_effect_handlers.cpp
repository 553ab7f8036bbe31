// world_effect_handlers: a script's changes of the world, the view and the
// sound: fades, local projectile groups, the weather, lightning, mesh
// cells, model animations and effects, markers and units moved or swapped,
// hidden objects, sounds and ambient volumes. None keeps state of its own;
// the only draws are vael_random's ('obco' 'rera'). The fade and the sounds
// reach the shell and sound through their hooks (headless: nothing).
#include <algorithm>
#include <cstring>

#include "game.h"
#include "local_projectile_groups.h"
#include "local_visibility.h"
#include "markers.h"
#include "mesh.h"
#include "model_animations.h"
#include "models.h"
#include "monster_movement.h"
#include "monsters.h"
#include "new_game.h"
#include "objects.h"
#include "observer.h"
#include "players.h"
#include "projectiles.h"
#include "selection.h"
#include "services_shell.h"
#include "services_sound.h"
#include "spatial_groups.h"
#include "weather.h"

#include "map_action_debug.h"
#include "map_action_handler_support.h"
#include "map_action_handlers.h"
#include "map_action_scheduler.h"

#include "lockstep.h"

namespace {

// Carries out script actions on the world. Each action proc reads its settings by four-character
// field name, turns identifiers into live indexes or markers, applies the change at once, and
// returns the succeeded flag or 0. Lightning, model effects and ambient volume return 0 even after
// doing their work, so 0 is not proof that nothing happened. The helpers ahead of the procs search
// for a free cell, move an object between the mesh's cell lists, and test whether this machine
// sees a cell closely.
constexpr uint32_t field(const char (&text)[5])
{
	return make_tag(text);
}

// These limits size the stack arrays below and are also passed to the parameter readers or loops
// that fill them, so both uses must change together.
constexpr int32_t MAXIMUM_LOCAL_PROJECTILE_GROUPS_PER_ACTION = 256;
constexpr int32_t MAXIMUM_CELLS_PER_ACTION_PROC = 64;
constexpr int32_t MAXIMUM_SOUND_SOURCES_PER_ACTION_PROC = 20;
constexpr int32_t MAXIMUM_CONTROLLED_OBJECTS = 512;
// Rings 0 to 18 cover a square of 37 by 37 cells around the starting cell.
constexpr int32_t MARKER_SEARCH_RINGS = 19;

// The world origin stands in when the monster or its object can't be found, so callers get a
// position without a null check.
world_point3d position3d_of(int16_t monster_index)
{
	const monster_data *monster = try_get_monster_data(monster_index);
	const object_data *object = monster ? get_object_data(monster->object_index) : nullptr;
	return object ? object->location.position : world_point3d{0, 0, 0};
}

// A cell a marker may be moved to: no model, no solid visible object.
bool cell_is_free(int32_t x, int32_t y)
{
	// The cell must be known to exist before get_mesh_cell is asked for it.
	if (!mesh_has_cell(x, y)) return false;
	const mesh_cell *cell = get_mesh_cell(x, y);
	if (cell->model_index != NONE) return false;
	// Objects in a cell form a chain through next_object_index that ends at NONE. A solid object
	// blocks the cell only while visible; invisible or non-solid ones are passed over.
	for (int16_t object_index = cell->first_object_index; object_index != NONE;)
	{
		const object_data *object = get_object_data(object_index);
		if (!object) break;
		if ((object->flags & _object_is_solid_flag) && !(object->flags & _object_is_invisible_flag)) return false;
		object_index = object->next_object_index;
	}
	return true;
}

// The first free cell in square rings around (cx, cy), in the rings' order.
bool free_cell_near(int32_t cx, int32_t cy, world_point2d *spot)
{
	const int32_t width = get_mesh_width(), height = get_mesh_height_in_cells();
	// Takes one candidate cell and writes its centre to spot, so cell 3 gives 3.5 cells along that
	// axis. spot is written only on success, which lets a caller preset it with a fallback.
	auto take = [&](int32_t x, int32_t y) {
		if (x < 0 || y < 0 || x >= width || y >= height || !cell_is_free(x, y)) return false;
		*spot = {x * WORLD_ONE + WORLD_ONE_HALF, y * WORLD_ONE + WORLD_ONE_HALF};
		return true;
	};
	// Ring 0 is the centre cell alone: the ring test keeps it from being tried twice, and the row
	// loop below is empty. Ring 1 tries three cells in each column and one in each row, the 8
	// neighbours. The order decides which of several free cells wins, so changing it moves markers
	// elsewhere.
	for (int32_t ring = 0; ring < MARKER_SEARCH_RINGS; ++ring)
	{
		// The left and right columns row by row (left first), then the top and bottom rows column by column (top first).
		for (int32_t y = cy - ring; y <= cy + ring; ++y)
		{
			if (take(cx - ring, y) || (ring && take(cx + ring, y))) return true;
		}
		// The columns already covered the corners, so the rows leave out both ends.
		for (int32_t x = cx - ring + 1; x <= cx + ring - 1; ++x)
		{
			if (take(x, cy - ring) || take(x, cy + ring)) return true;
		}
	}
	return false;
}

// The object leaves the mesh under its old position and rejoins under the new one. Changing the
// position while it is linked would leave it in the list of a cell it no longer stands in.
void move_object_to(int16_t object_index, const world_point3d &position)
{
	object_data *object = get_object_data(object_index);
	if (!object) return;
	disconnect_object_from_mesh(object_index);
	object->location.position = position;
	reconnect_object_to_mesh(object_index);
}

// The buffer packs two bits per cell, 16 cells to a 32-bit word. On a mesh 64 cells wide, cell (5,
// 2) has index 133: word 8, slot 5, so the word is shifted by 10 and bit 11 is the one tested. A
// cell outside the mesh, or a missing buffer, counts as unseen.
bool cell_seen_closely(const object_data *object)
{
	const int32_t x = object->location.position.x >> WORLD_FRACTIONAL_BITS, y = object->location.position.y >> WORLD_FRACTIONAL_BITS;
	if (!mesh_has_cell(x, y) || !visibility_front_buffer) return false;
	const int32_t index = x + y * get_mesh_width();
	const uint32_t word = visibility_front_buffer[index >> 4];
	return (word >> ((index & 15) * 2)) & 2; // the close-visibility bit of the cell's two
}

} // namespace

// The duration is required; without it nothing fades and the action returns 0. The colour and the
// starting value are optional.
int32_t ingame_fade_action_proc(int16_t action_index)
{
	int32_t duration;
	if (!map_action_long(action_index, field("dura"), _parameter_integer, &duration)) return 0;
	int32_t components[3];
	rgb_color color = {0, 0, 0, 0};
	// The colour counts only when all three components are present; with fewer the fade stays
	// black. Components are clamped because a plain cast to 16 bits would wrap, turning 65536 into
	// 0.
	if (get_combined_map_action_parameter(action_index, field("colr"), _parameter_integer, components, 3) == 3)
	{
		color.red = uint16_t(std::clamp(components[0], 0, 65535));
		color.green = uint16_t(std::clamp(components[1], 0, 65535));
		color.blue = uint16_t(std::clamp(components[2], 0, 65535));
	}
	// The starting value equals the full duration unless the script gives its own.
	int32_t starting = duration;
	map_action_long(action_index, field("durs"), _parameter_integer, &starting);
	set_ingame_fade(&color, int16_t(duration), int16_t(starting));
	return _map_action_proc_succeeded_flag;
}

// Switches groups on, then sets their opacity, then switches them off, in that order. Having no
// live group to work on still counts as success.
int32_t local_projectile_group_action_proc(int16_t action_index)
{
	int16_t identifiers[MAXIMUM_LOCAL_PROJECTILE_GROUPS_PER_ACTION], indexes[MAXIMUM_LOCAL_PROJECTILE_GROUPS_PER_ACTION];
	const int32_t count = get_combined_map_action_parameter(action_index, field("grou"), _parameter_local_projectile_group_identifier, identifiers,
		MAXIMUM_LOCAL_PROJECTILE_GROUPS_PER_ACTION);
	if (map_action_flag(action_index, field("__on")))
	{
		for (int32_t n = 0; n < count; ++n)
		{
			marker_data *marker = get_marker_by_identifier(_marker_local_projectile_group, identifiers[n]);
			// A marker whose data_index is already set is skipped, so switching on twice doesn't
			// make a second group for it.
			if (!marker || marker->data_index != NONE) continue;
			marker->flags &= ~uint32_t(_marker_is_invisible_flag);
			new_local_projectile_group_from_marker(marker);
		}
	}
	// Identifiers are resolved only after the switch-on step, so groups created above are included
	// in the opacity and off steps.
	const int16_t live = local_projectile_group_identifiers_to_local_projectile_group_indexes(identifiers, indexes, int16_t(count));
	if (!live) return _map_action_proc_succeeded_flag;
	int32_t opacity;
	if (map_action_long(action_index, field("opac"), _parameter_fixed, &opacity))
	{
		// The fixed value has 16 fraction bits, so 1.0 is 0x10000 and is clamped to 0xffff; a cast
		// without the clamp would make full opacity 0.
		for (int16_t n = 0; n < live; ++n) set_local_projectile_group_opacity(indexes[n], uint16_t(std::clamp(opacity, 0, 0xffff)));
	}
	if (map_action_flag(action_index, field("_off")))
	{
		for (int16_t n = 0; n < live; ++n) turn_local_projectile_group_off(indexes[n]);
	}
	return _map_action_proc_succeeded_flag;
}

// The switch and the multiplier are independent, and either one is enough for success. With
// neither, the action returns 0.
int32_t particle_system_action_proc(int16_t action_index)
{
	const bool switches = map_action_flag(action_index, field("swit"));
	if (switches)
	{
		switch_snowing_states();
		map_action_debug(action_index, "Switching particle system state");
	}
	int32_t multiplier;
	if (map_action_long(action_index, field("mult"), _parameter_fixed, &multiplier))
	{
		// Drops 8 of the 16 fraction bits: 1.5 is 0x18000 and becomes 0x180. The result fits in 16
		// bits only for multipliers below 128.0.
		set_target_particle_number_multiplier(int16_t(multiplier >> 8));
		map_action_debug(action_index, "changing target particle number multiplier");
		return _map_action_proc_succeeded_flag;
	}
	return switches ? _map_action_proc_succeeded_flag : 0;
}

// Fires one projectile from a sound source's marker, aimed at the nearest subject within the
// radius. All parameters are read before anything is created, so a missing one leaves the world
// unchanged.
int32_t lightning_action_proc(int16_t action_index)
{
	int16_t subjects[MAXIMUM_SUBJECT_UNITS];
	const int16_t count = map_action_subject_units(action_index, field("subj"), subjects);
	if (!count)
	{
		map_action_error(action_index, "no subjects found!");
		return 0;
	}
	int16_t source;
	int32_t radius, projectile;
	if (!map_action_short(action_index, field("soun"), _parameter_sound_source_identifier, &source))
	{
		map_action_debug(action_index, "no central sound source identifier found!");
		return 0;
	}
	if (!map_action_long(action_index, field("radi"), _parameter_world_distance, &radius))
	{
		map_action_debug(action_index, "no radius parameter found!");
		return 0;
	}
	if (!map_action_long(action_index, field("proj"), _parameter_projectile_tag, &projectile))
	{
		map_action_debug(action_index, "no lightning tag found!");
		return 0;
	}
	// The bolt starts at the sound source's marker, so it never depends on sound running.
	const marker_data *marker = get_marker_by_identifier(_marker_sound_source, source);
	// Without a marker for the identifier the bolt starts at the world origin.
	const world_point3d origin = marker ? marker->location.position : world_point3d{0, 0, 0};
	const world_point2d origin2d = {origin.x, origin.y};
	int16_t target = NONE;
	int32_t nearest = 0;
	// Distance is measured on the ground plane and must be strictly less than the radius; the
	// first of equally near subjects wins. With radius 10 and distances 12, 7 and 7, the second
	// subject is chosen.
	for (int16_t n = 0; n < count; ++n)
	{
		const world_point3d p = position3d_of(subjects[n]);
		const world_point2d p2 = {p.x, p.y};
		const int32_t d = distance2d(&origin2d, &p2);
		if (d < radius && (target == NONE || d < nearest)) target = subjects[n], nearest = d;
	}
	new_projectile_data data = {};
	data.type = int16_t(projectile);
	data.flags = _projectile_detonates_immediately_flag;
	data.location.position = origin;
	data.damage_scale = 256;
	data.owner_monster_index = NONE;
	data.owner_projectile_index = NONE;
	data.owner_object_index = NONE;
	// The target stays NONE when no subject is within the radius, and the projectile is created
	// all the same.
	data.target_monster_index = target;
	if (projectile != NONE) new_projectile(&data);
	return 0;
}

// Builds one mask and one value from the parameters and applies them to every listed cell, so each
// cell gets the same change and keeps its other flag bits.
int32_t mesh_cell_action_proc(int16_t action_index)
{
	world_point2d points[MAXIMUM_CELLS_PER_ACTION_PROC];
	const int32_t count = get_combined_map_action_parameter(action_index, field("pnts"), _parameter_world_point2d, points, MAXIMUM_CELLS_PER_ACTION_PROC);
	if (!count)
	{
		map_action_debug(action_index, "No cells found for operation!");
		return 0;
	}
	uint8_t kill;
	// This tests whether the parameter is present, while kill holds its value. Present but false
	// means the cells are restored; absent means their rendering bit is left as it is.
	const bool kills = get_indexed_byte_parameter(action_index, field("kill"), _parameter_flag, &kill, 0) != 0;
	int32_t terrain;
	const bool changes_terrain = map_action_long(action_index, field("teco"), _parameter_integer, &terrain);
	// mask holds the bits to keep and value the bits to set. Killing or unkilling clears 0x4000,
	// and a terrain change clears the low byte. Unkilling with terrain 5 turns flags 0x5234 into
	// 0x1200 through mask 0xbf00, then into 0x1255.
	uint16_t mask = 0xffff, value = 0;
	if (kills)
	{
		map_action_debug(action_index, kill ? "Killing cells" : "Unkilling cells");
		if (kill) value |= _mesh_cell_is_not_rendered_flag;
		mask = changes_terrain ? 0xbf00 : 0xbfff;
	}
	else if (changes_terrain) mask = 0xff00;
	if (changes_terrain)
	{
		const uint16_t t = uint16_t(terrain & 15); // a 4-bit terrain type in each triangle's field
		map_action_debug(action_index, "Setting terrain cost to %d", int(t));
		// The same type goes into both triangles' fields, so 5 becomes 0x55.
		value = uint16_t(value | t | (t << 4));
	}
	const int32_t width = get_mesh_width(), height = get_mesh_height_in_cells();
	for (int32_t n = 0; n < count; ++n)
	{
		const int32_t x = points[n].x >> WORLD_FRACTIONAL_BITS, y = points[n].y >> WORLD_FRACTIONAL_BITS;
		// The raw coordinates are tested for a negative sign as well as the cell. A point outside
		// the mesh is logged and skipped; the others are still changed and the action still
		// succeeds.
		if (points[n].x < 0 || points[n].y < 0 || !mesh_has_cell(x, y))
		{
			map_action_debug(action_index, "Cell out of bounds: %d not in [0, %d] or %d not in [0, %d]!", int(x), int(width), int(y), int(height));
			continue;
		}
		mesh_cell *cell = get_mesh_cell(x, y);
		cell->flags = uint16_t((cell->flags & mask) | value);
		// Must follow the flag write, since impassability is worked out again for the cell as it
		// now stands.
		update_monster_impassability_for_cell(x, y);
	}
	return _map_action_proc_succeeded_flag;
}

// Tests each listed animation's frame and drives those that pass. Animations that pass are changed
// even when others fail, but the action succeeds only if every one found passed, so a retried
// action may apply its changes again to the same animation.
int32_t model_animation_action_proc(int16_t action_index)
{
	int16_t identifiers[MAXIMUM_MODEL_ANIMATIONS_PER_MAP], indexes[MAXIMUM_MODEL_ANIMATIONS_PER_MAP];
	const int32_t count = get_combined_map_action_parameter(action_index, field("subj"), _parameter_model_animation_identifier, identifiers,
		MAXIMUM_MODEL_ANIMATIONS_PER_MAP);
	const int16_t live = model_animation_identifiers_to_model_animation_indexes(identifiers, indexes, int16_t(count));
	if (!live) return 0;
	bool all_met = true;
	int32_t value;
	for (int16_t n = 0; n < live; ++n)
	{
		model_animation_data *animation = get_model_animation_data(indexes[n]);
		if (!animation) continue;
		const int32_t frame = animation->current_frame_index;
		// Conditions the script leaves out count as met, and those present must all hold. Greater
		// than 5 with less than 10 admits frames 6 to 9.
		bool met = true;
		if (map_action_long(action_index, field("___>"), _parameter_integer, &value))
		{
			if (frame > value) map_action_debug(action_index, "frame: %d > %d", int(frame), int(value));
			else met = false;
		}
		if (met && map_action_long(action_index, field("___<"), _parameter_integer, &value))
		{
			if (frame < value) map_action_debug(action_index, "frame: %d < %d", int(frame), int(value));
			else met = false;
		}
		if (met && map_action_long(action_index, field("___="), _parameter_integer, &value))
		{
			if (frame == value) map_action_debug(action_index, "frame: %d == %d", int(frame), int(value));
			else met = false;
		}
		if (!met)
		{
			all_met = false;
			continue;
		}
		const model_animation_definition *definition = get_model_animation_definition(animation->type);
		// The index of the last frame, never below 0: 12 frames give 11, and a missing definition
		// gives 0.
		const int16_t last = int16_t(definition ? std::max(0, model_animation_frame_count(definition) - 1) : 0);
		int16_t sound = NONE;
		if (map_action_flag(action_index, field("back"))) animation->flags |= 2;
		if (map_action_flag(action_index, field("cycl"))) animation->flags |= 4;
		// Bit 1 of the flags is set for forward play and cleared for backward play. The start
		// sound is chosen only when the animation stands on the first frame of its direction, so
		// resuming midway is silent. The reset comes before that check so that a rewound animation
		// does sound.
		if (map_action_flag(action_index, field("stfo")))
		{
			animation->flags |= 1;
			animation->state = 1;
			if (map_action_flag(action_index, field("rese"))) jump_model_animation_to_frame(indexes[n], 0);
			if (animation->current_frame_index == 0 && definition) sound = definition->forward_sound_type;
		}
		// Runs after the forward case, so when a script gives both, backward play wins.
		if (map_action_flag(action_index, field("stba")))
		{
			animation->flags &= ~uint16_t(1);
			animation->state = 1;
			if (map_action_flag(action_index, field("rese"))) jump_model_animation_to_frame(indexes[n], last);
			if (animation->current_frame_index == last && definition) sound = definition->backward_sound_type;
		}
		if (map_action_flag(action_index, field("adva"))) advance_model_animation(indexes[n]);
		// Stopping comes after both starts and the advance, so it overrides a start in the same
		// action.
		if (map_action_flag(action_index, field("stop"))) animation->state = 0;
		if (sound != NONE) play_model_animation_sound(indexes[n], sound);
	}
	return all_met ? _map_action_proc_succeeded_flag : 0;
}

// Collects the optional settings into one new_model_effect_data and hands it over in a single
// call. Only a model is required. Settings that work in pairs, such as initial and final scale,
// are dropped if one half is missing.
int32_t model_effect_action_proc(int16_t action_index)
{
	int16_t model_identifier, animation_identifier;
	int16_t model = map_action_short(action_index, field("mode"), _parameter_model_identifier, &model_identifier)
		? model_identifier_to_model_index(model_identifier)
		: int16_t(NONE);
	// An animation takes precedence over a directly named model: the effect goes to the model the
	// animation shows now, if it shows one.
	if (map_action_short(action_index, field("anim"), _parameter_model_animation_identifier, &animation_identifier))
	{
		const model_animation_data *animation = get_model_animation_data(model_animation_identifier_to_model_animation_index(animation_identifier));
		if (animation && animation->current_model_index != NONE) model = animation->current_model_index;
	}
	if (model == NONE) return 0;
	new_model_effect_data data = {};
	int32_t value;
	int16_t angle_value;
	// A duration of -1 marks that the script gave none.
	data.duration = map_action_long(action_index, field("dura"), _parameter_fixed, &value) ? int16_t(map_action_seconds_to_ticks(value)) : int16_t(-1);
	if (map_action_short(action_index, field("dyaw"), _parameter_angle, &angle_value)) data.delta_yaw = angle(angle_value);
	if (map_action_short(action_index, field("dpit"), _parameter_angle, &angle_value)) data.delta_pitch = angle(angle_value);
	// Both fields need the explicit no-change value, because the zero from initialisation would be
	// a permutation number.
	data.new_permutation = NO_PERMUTATION_CHANGE;
	data.set_permutation = NO_PERMUTATION_CHANGE;
	if (map_action_long(action_index, field("newp"), _parameter_integer, &value))
	{
		data.new_permutation = value;
		map_action_debug(action_index, "changing permutation to %d", int(value));
	}
	if (map_action_long(action_index, field("perm"), _parameter_integer, &value))
	{
		data.set_permutation = value;
		map_action_debug(action_index, "setting permutation to %d", int(value));
	}
	if (map_action_flag(action_index, field("fain"))) data.flags |= _fade_model_in_flag;
	if (map_action_flag(action_index, field("faou"))) data.flags |= _fade_model_out_flag;
	if (map_action_flag(action_index, field("dele"))) data.flags |= _delete_model_on_completion_flag;
	if (map_action_flag(action_index, field("peon"))) data.flags |= _permutation_change_only_flag;
	int32_t material, opacity;
	data.material_fading_index = NONE;
	if (map_action_long(action_index, field("mate"), _parameter_integer, &material) && map_action_long(action_index, field("mafi"), _parameter_fixed, &opacity))
	{
		data.material_fading_index = material;
		// The script gives opacity and the effect wants transparency, so the value is inverted:
		// 0.25 is 0x4000 and gives 0xbfff. Negative opacity gives full transparency, and 1.0 or
		// more gives 0.
		data.material_final_transparency = fixed_fraction(opacity < 0 ? 0xffff : opacity > 0xffff ? 0 : 0xffff - opacity);
		map_action_debug(action_index, "material index: %d fading to transparency of %2.4f", int(material), double(data.material_final_transparency) / 65536.0);
	}
	int32_t initial_scale, final_scale;
	if (map_action_long(action_index, field("insc"), _parameter_fixed, &initial_scale))
	{
		if (map_action_long(action_index, field("fisc"), _parameter_fixed, &final_scale))
		{
			// Scales go from 65536 per 1.0 to 512 per 1.0, so 1.5 becomes 768. Scales of 64.0 and
			// above don't fit in 16 bits.
			data.initial_scale = int16_t(initial_scale / 128);
			data.final_scale = int16_t(final_scale / 128);
			data.flags |= _scale_model_flag;
		}
		else map_action_debug(action_index, "got an initial scale but no final scale!");
	}
	int32_t projectile;
	if (map_action_long(action_index, field("proj"), _parameter_field_name, &projectile))
	{
		if (get_indexed_world_point3d_parameter(action_index, field("orig"), &data.projectile_origin, 0))
		{
			data.projectile_type_to_create = uint32_t(projectile);
			data.flags |= _create_projectile_flag;
		}
		else map_action_debug(action_index, "got a projectile to create scale but no origin!");
	}
	// A refused effect is only logged, and the result is 0 either way.
	if (!new_model_effect(model, get_map_action_identifier(action_index), &data)) map_action_debug(action_index, "unable to create the model effect");
	return 0;
}

// Works in one of three ways, tried in this order: with a team, markers go beside that team's
// largest group; with a destination, living units move as a formation; otherwise each subject
// takes over the place and traits of its paired target. Having nothing to move counts as success.
int32_t move_marker_action_proc(int16_t action_index)
{
	int16_t identifiers[MAXIMUM_SUBJECT_UNITS];
	const int32_t count = get_combined_map_action_parameter(action_index, field("subj"), _parameter_monster_identifier, identifiers, MAXIMUM_SUBJECT_UNITS);
	if (!count) return _map_action_proc_succeeded_flag;
	int32_t team;
	world_point2d destination;
	if (map_action_long(action_index, field("team"), _parameter_integer, &team))
	{
		const spatial_supergroup *largest = nullptr;
		for (const spatial_supergroup *supergroup = get_first_spatial_supergroup(); supergroup; supergroup = get_next_spatial_supergroup(supergroup))
		{
			// The strict comparison keeps the first group found when two are equally large.
			if (supergroup->team_index == team && (!largest || supergroup->monster_count > largest->monster_count)) largest = supergroup;
		}
		if (!largest) return _map_action_proc_succeeded_flag;
		// The group's centre is the fallback: free_cell_near leaves spot alone when none of its
		// rings has a free cell.
		world_point2d spot = largest->center;
		free_cell_near(largest->center.x >> WORLD_FRACTIONAL_BITS, largest->center.y >> WORLD_FRACTIONAL_BITS, &spot);
		const world_distance height = get_mesh_height(&largest->center, _mesh_height_ground);
		// Turns the markers from the chosen cell towards the group's centre. All listed markers
		// share this one place and facing.
		const angle facing = arctangent(largest->center.x - spot.x, largest->center.y - spot.y);
		for (int32_t n = 0; n < count; ++n)
		{
			marker_data *marker = get_marker_by_identifier(_marker_monster, identifiers[n]);
			if (!marker) continue;
			marker->location.position = {spot.x, spot.y, height};
			marker->location.yaw = facing;
		}
		return _map_action_proc_succeeded_flag;
	}
	int16_t subjects[MAXIMUM_SUBJECT_UNITS];
	// Resolved only after the team case, which works on markers by identifier and needs no living
	// units.
	const int16_t subject_count = monster_identifiers_to_monster_indexes(identifiers, subjects, int16_t(count));
	if (get_indexed_world_point2d_parameter(action_index, field("dest"), &destination, 0))
	{
		if (!subject_count) return _map_action_proc_succeeded_flag;
		world_point2d center;
		get_centerpoint_of_monster_indexes(subject_count, subjects, &center);
		// Every unit is shifted by destination minus centre, which keeps the formation's shape.
		// With centre (10, 10) and destination (30, 15), a unit at (12, 9) lands at (32, 14). The
		// height is read afresh because the ground differs at the new place.
		for (int16_t n = 0; n < subject_count; ++n)
		{
			const monster_data *monster = try_get_monster_data(subjects[n]);
			const object_data *object = get_object_data(monster->object_index);
			if (!object) continue;
			remove_monster_index_from_current_selections(subjects[n]);
			world_point3d moved = object->location.position;
			moved.x = wrap_add(moved.x, wrap_sub(destination.x, center.x));
			moved.y = wrap_add(moved.y, wrap_sub(destination.y, center.y));
			moved.z = get_mesh_height(&moved, _mesh_height_ground);
			move_object_to(monster->object_index, moved);
		}
		return _map_action_proc_succeeded_flag;
	}
	int16_t targets[MAXIMUM_SUBJECT_UNITS];
	const int16_t target_count = map_action_subject_units(action_index, field("targ"), targets);
	// Subjects and targets are paired by their order in the lists. With 5 subjects and 3 targets,
	// the last 2 subjects stay as they are.
	for (int16_t n = 0; n < std::min(subject_count, target_count); ++n)
	{
		monster_data *subject = try_get_monster_data(subjects[n]), *target = try_get_monster_data(targets[n]);
		object_data *subject_object = get_object_data(subject->object_index), *target_object = get_object_data(target->object_index);
		if (!subject_object || !target_object) continue;
		remove_monster_index_from_current_selections(subjects[n]);
		// The whole location is replaced, facing included, so the subject has to be off the mesh
		// while it changes.
		disconnect_object_from_mesh(subject->object_index);
		subject_object->location = target_object->location;
		reconnect_object_to_mesh(subject->object_index);
		subject_object->vitality = target_object->vitality;
		subject_object->maximum_vitality = target_object->maximum_vitality;
		subject_object->scale = target_object->scale;
		subject_object->radius = target_object->radius;
		subject_object->height0 = target_object->height0;
		subject_object->height1 = target_object->height1;
		// One copy covers several neighbouring fields, so it depends on object_data keeping these
		// eight bytes together, starting at shape_collection_index.
		memcpy(&subject_object->shape_collection_index, &target_object->shape_collection_index, 8); // the eight shape bytes
		subject->battles_survived = target->battles_survived;
		subject->original_name_string_index = target->original_name_string_index;
		subject->cell_impassability_flags = target->cell_impassability_flags;
		subject->ammunition_count = target->ammunition_count;
		subject->experience = target->experience;
		memcpy(subject->name, target->name, sizeof(subject->name));
		// The service record is moved, not duplicated: it is cleared on the target once the
		// subject has it. The target otherwise stays where it is.
		target->battles_survived = 0;
		target->experience = 0;
	}
	return _map_action_proc_succeeded_flag;
}

// Gathers the dormant projectiles whose definition has the given type, then reveals all, reveals
// one at random, or hides all. With more than one flag the steps run in that order, so a later
// step overrides an earlier one. Finding no objects returns 0.
int32_t object_control_action_proc(int16_t action_index)
{
	int32_t type;
	if (!map_action_long(action_index, field("type"), _parameter_field_name, &type))
	{
		map_action_debug(action_index, "no projectile type found!");
		return 0;
	}
	int16_t slots[MAXIMUM_CONTROLLED_OBJECTS], identifiers[MAXIMUM_CONTROLLED_OBJECTS];
	int32_t count = 0;
	for (int16_t index = 0; index < get_object_count() && count < MAXIMUM_CONTROLLED_OBJECTS; ++index)
	{
		const object_data *object = get_object_data(index);
		if (!object || object->owner != _object_is_dormant_projectile) continue;
		if (get_definition_subgroup(get_projectile_definitions(), object->owner_index) != uint32_t(type)) continue;
		slots[count] = index;
		identifiers[count++] = object->identifier;
	}
	map_action_debug(action_index, "found %d objects of type %s", int(count), tag_to_string(uint32_t(type)));
	if (!count) return 0;
	// Looks the object up again by slot and checks that its identifier is unchanged, so a slot
	// emptied or reused since the search gives null.
	auto listed = [&](int32_t n) {
		object_data *object = get_object_data(slots[n]);
		return object && object->identifier == identifiers[n] ? object : nullptr;
	};
	int32_t result = 0;
	if (map_action_flag(action_index, field("real")))
	{
		map_action_debug(action_index, "revealing %d objects", int(count));
		for (int32_t n = 0; n < count; ++n)
		{
			object_data *object = listed(n);
			// A carried object keeps its visibility here.
			if (object && !(object->extra_flags & _object_is_being_carried_extra_flag)) object->flags &= ~_object_is_invisible_flag;
		}
		result = _map_action_proc_succeeded_flag;
	}
	if (map_action_flag(action_index, field("rera")))
	{
		// Scales a 16-bit draw to 0 up to count - 1: with 5 objects, a draw of 0x8000 gives 2. The
		// draw is made once, and only when objects were found, so adding or moving a draw would
		// shift the later numbers of the shared sequence.
		const int32_t chosen = int32_t((uint32_t(count) * vael_random()) >> 16);
		map_action_debug(action_index, "revealing object %d", int(chosen));
		for (int32_t n = 0; n < count; ++n)
		{
			object_data *object = listed(n);
			if (!object) continue;
			// Every object but the chosen one is hidden, carried ones too; the carried test
			// applies only to revealing.
			if (n != chosen)
			{
				object->flags |= _object_is_invisible_flag;
				continue;
			}
			// Play versions up to 1710 read bit 1 of flags, later ones the extra flag. Merging the
			// two would change which objects appear in games played under the older rules.
			const bool carried = game_play_version <= 1710 ? (object->flags & 1) != 0 : (object->extra_flags & _object_is_being_carried_extra_flag) != 0;
			if (!carried) object->flags &= ~_object_is_invisible_flag;
		}
		result = _map_action_proc_succeeded_flag;
	}
	if (game_play_version > 1690 && map_action_flag(action_index, field("hial")))
	{
		map_action_debug(action_index, "hiding %d objects", int(count));
		for (int32_t n = 0; n < count; ++n)
		{
			object_data *object = listed(n);
			if (object && !(object->extra_flags & _object_is_being_carried_extra_flag)) object->flags |= _object_is_invisible_flag;
		}
		result = _map_action_proc_succeeded_flag;
	}
	return result;
}

// Plays a sound in one of two ways: for the owners of the subjects, wherever those units are, or
// from the nearest subject this machine sees closely. What is heard differs between machines, so
// the result must not depend on it; every path returns success.
int32_t sound_action_proc(int16_t action_index)
{
	int16_t subjects[MAXIMUM_SUBJECT_UNITS];
	// Records that the script listed subjects at all, which the count can't show once they are
	// dead or filtered out. The last step needs the difference.
	const bool named = get_map_action_parameter(nullptr, action_index, 0, field("subj"), _parameter_monster_identifier) != 0;
	int16_t count = map_action_subject_units(action_index, field("subj"), subjects);
	int32_t sound = NONE;
	const bool has_sound = map_action_long(action_index, field("soun"), _parameter_sound_tag, &sound);
	const bool to_owner = map_action_flag(action_index, field("ownr")), to_team = map_action_flag(action_index, field("team"));
	if (count && (to_owner || to_team) && game_play_version > 1510 && has_sound)
	{
		// One array serves for player or team indexes, so it is sized for both together. Marking
		// owners first means the sound plays once, however many subjects the local player or team
		// owns.
		bool marked[int32_t(MAXIMUM_PLAYERS_PER_MAP) + int32_t(MAXIMUM_TEAMS_PER_MAP)] = {};
		for (int16_t n = 0; n < count; ++n)
		{
			const monster_data *monster = try_get_monster_data(subjects[n]);
			const int16_t owner = to_team ? monster->owner_team_index : monster->owner_player_index;
			if (owner >= 0 && owner < int16_t(std::size(marked))) marked[owner] = true;
		}
		const int16_t local = to_team ? local_player_team_index : local_player_index;
		if (local >= 0 && local < int16_t(std::size(marked)) && marked[local]) play_sound_with_flags(sound, NONE, nullptr, 256, 0);
		return _map_action_proc_succeeded_flag;
	}
	// Units under a player's control don't speak unless the script sets the override flag.
	if (!map_action_flag(action_index, field("over"))) count = remove_monster_indexes_under_user_control(subjects, count);
	const world_location3d *listener = sound_listener_proc();
	int16_t chosen = NONE;
	int32_t nearest = 0;
	// Picks the closest subject in a closely seen cell. Without a listener all distances are 0, so
	// the first seen subject is kept.
	for (int16_t n = 0; n < count; ++n)
	{
		const monster_data *monster = try_get_monster_data(subjects[n]);
		const object_data *object = get_object_data(monster->object_index);
		if (!object || !cell_seen_closely(object)) continue;
		const int32_t d = listener ? distance3d(&listener->position, &object->location.position) : 0;
		if (chosen == NONE || d < nearest) chosen = subjects[n], nearest = d;
	}
	if (!has_sound || sound == NONE) return _map_action_proc_succeeded_flag;
	// With a chosen unit the sound comes from its object. With no subject list it plays without a
	// place. When subjects were listed but none qualifies, nothing is heard.
	if (chosen != NONE) _play_object_sound(try_get_monster_data(chosen)->object_index, int16_t(sound));
	else if (!named) play_sound_with_flags(sound, NONE, nullptr, 256, 0);
	return _map_action_proc_succeeded_flag;
}

// All three parameters are required, and each missing one is reported as an error before any
// source is touched.
int32_t ambient_sound_action_proc(int16_t action_index)
{
	int16_t sources[MAXIMUM_SOUND_SOURCES_PER_ACTION_PROC];
	const int32_t count = get_combined_map_action_parameter(action_index, field("subj"), _parameter_sound_source_identifier, sources,
		MAXIMUM_SOUND_SOURCES_PER_ACTION_PROC);
	int32_t volume, seconds;
	if (!count)
	{
		map_action_error(action_index, "missing sound source identifier list");
		return 0;
	}
	if (!map_action_long(action_index, field("volu"), _parameter_fixed, &volume))
	{
		map_action_error(action_index, "missing volume");
		return 0;
	}
	if (!map_action_long(action_index, field("dura"), _parameter_fixed, &seconds))
	{
		map_action_error(action_index, "missing fade duration");
		return 0;
	}
	// Converts fixed seconds to ticks at 30 per second: 2.5 seconds is 0x28000 and gives 75. The
	// product is taken in 64 bits because it would overflow 32 bits from about 1092 seconds.
	const int32_t ticks = int32_t((int64_t(seconds) * 30) >> 16);
	for (int32_t n = 0; n < count; ++n)
	{
		map_action_debug(action_index, "setting ambient sound identifier %d volume to 0x%x over %d ticks", int(sources[n]), unsigned(volume >> 8), int(ticks));
		// The volume drops to 8 fraction bits, so 1.0 is passed as 0x100.
		adjust_ambient_sound_source_volume(sources[n], int16_t(volume >> 8), ticks);
	}
	return 0;
}
