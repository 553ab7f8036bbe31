// selection_input: clicks, bands, gestures and double clicks into
// selections and orders.
//
// The click's state machine: idle -> a press decides from the last frame's
// pick (a slop pass for units, then an accurate pass for the rest) whether
// the click selects, targets, or may become a gesture or a band; while the
// button is held the drag moves it on; the release resolves it. A click that
// gave an order or changed the selection locks until the release.
#include "selection_input.h"

#include <cstring>

#include "command_verbs.h"
#include "errors.h"
#include "formations.h"
#include "game.h"
#include "game_version_access.h"
#include "mesh.h"
#include "monsters.h"
#include "new_game.h"
#include "objects.h"
#include "picking.h"
#include "players.h"
#include "selection_modes.h"
#include "local_visibility.h"
#include "monster_items.h"
#include "monster_orders.h"
#include "monster_targeting.h"
#include "services_renderer.h"
#include "services_shell.h"
#include "unit_definitions.h"

#include "lockstep.h"

namespace
{

enum
{
	// The wait is tested in update_mouseover with unsigned subtraction, so it still holds when the
	// tick counter wraps past zero.
	TIME_BETWEEN_IDLES = 250, // milliseconds between mouse-over updates
	// Sequences of the interface collection's marker sprites.
	_marker_sequence_last_waypoint = 0,
	// Marks each destination while waypoints are being previewed, and every row but the last once
	// the order is issued; the last-waypoint sprite appears only for issued orders.
	_marker_sequence_waypoint = 1,
	_marker_sequence_attack = 2,
	_marker_sequence_impassable = 4
};

// The mouse-over highlight: the object under the pointer (-1 none).
struct mouseover_globals
{
	// Index and identifier are kept as a pair: a slot can come to hold another object, and the
	// identifier tells whether it is still the one that was lit.
	int16_t last_object_highlighted_index = -1;
	int16_t last_object_highlighted_identifier = -1;
};
mouseover_globals mouseover;

// May be none before the record is allocated, so update_selection and highlight_target_selection
// test the result before they use it.
selection_global_data *record(void)
{
	return get_selection_globals();
}

const monster_definition *definition_of(const monster_data *monster)
{
	// Passes a missing unit on as a missing definition, so callers can nest try_get_monster_data
	// inside and test only the final pointer.
	return monster ? get_monster_definition(monster->type) : nullptr;
}

bool selection_is_controllable(const selection_global_data *selection)
{
	// An empty selection counts as not controllable. Callers lean on this: after this test they
	// may take it that there is at least one unit to order.
	return selection->current_selection.count > 0 && !(selection->current_selection.flags & _selection_is_not_controllable_flag);
}

int32_t distance_squared(point2d a, point2d b)
{
	const int32_t dx = a.x - b.x, dy = a.y - b.y;
	return dx * dx + dy * dy;
}

// Call this only after the order has been built and sent. It ends the mode, and attack_location
// and target_clicked_unit read the mode to choose the special ability flags. The locked state then
// makes the rest of the held click do nothing until the release returns it to idle.
void lock_after_order(selection_global_data *selection)
{
	change_selection_mode(NONE);
	hide_selection_marks_after_command();
	selection->state = _selection_locked;
}

// Makes the unit the whole selection (shift adds or removes it instead).
void select_single_unit(int16_t monster_index, bool acknowledge)
{
	// The old set is emptied before the unit is added, so this is no way to extend a selection;
	// callers that extend go through adjust_monster_index_in_selection.
	select_nothing();
	add_monster_index_to_current_selection(monster_index);
	if (acknowledge) play_monster_sound(monster_index, _monster_sound_selection);
}

bool game_is_replay(void)
{
	return game && game->type == _game_type_replay;
}

bool unit_is_ambient(const monster_data *monster)
{
	// A unit without a definition is not ambient, so callers need no test of their own for that
	// case.
	const monster_definition *definition = definition_of(monster);
	return definition && definition->monster_class == _monster_class_ambient_life;
}

// An unfriendly unit wholly under media is seen only while its top reaches
// the media surface, less the media's vertical wobble.
bool submerged_unit_is_seen(const object_data *object)
{
	const world_point2d position = {object->location.position.x, object->location.position.y};
	const media_definition *media = get_mesh_media_definition();
	const world_distance wobble = media ? media->wobble_magnitude.k : 0;
	// The taller of the two heights counts. With z 100 and heights 40 and 60 the top is 160; under
	// a surface at 200 with a wobble of 50 the unit is seen, since 160 >= 150, but with a wobble
	// of 30 it is not, since 160 < 170.
	const int32_t top = object->location.position.z + (object->height0 > object->height1 ? object->height0 : object->height1);
	return top >= get_mesh_height(&position, _mesh_height_media) - wobble;
}

bool point_is_media(const world_point2d *point)
{
	// Relies on the media terrain types being numbered from the bottom up to _terrain_media_deep;
	// a new terrain type placed below that value would be treated as water by the picking and by
	// the attack height.
	return get_mesh_terrain_type(point) <= _terrain_media_deep;
}

// The slop pass: the unit under the pointer (within the slop margin), -1
// when the walk ends without one.
int16_t slop_pass(const point2d &pointer, bool *sloppy)
{
	// Hits are taken one at a time until one settles the question. A continue inside the switch
	// goes on to the next hit of the for loop, while a return ends the walk, so what is not passed
	// over hides whatever lies behind it.
	pick_state state;
	new_pick_by_point_state(&state, &pointer,
		_pick_with_slop_flag | _pick_only_solid_objects_flag | _pick_objects_flag | _pick_mesh_triangles_flag | _pick_model_triangles_flag);
	for (uint32_t kind; (kind = pick(&state)) != 0;)
	{
		switch (kind)
		{
		case _pick_objects_flag:
		{
			const object_data *object = get_object_data(state.object_index);
			// Objects that are not live units are passed over here, which is why a unit can be
			// found behind an item; the accurate pass judges those objects later. A returned index
			// therefore had monster data when it was tested, and click_on_unit uses it without
			// asking again.
			if (!object || object->owner != _object_is_monster || !try_get_monster_data(object->owner_index)) continue;
			const bool friendly = evaluate_monster(object->owner_index) & _evaluate_monster_friendly_flag;
			// Friendly units skip the depth test, so the player can still click his own units
			// under water.
			if (!friendly && (object->flags & _object_wholly_under_media_flag) && !submerged_unit_is_seen(object)) continue;
			*sloppy = state.sloppy_object_pick;
			return object->owner_index;
		}
		case _pick_mesh_triangles_flag:
			// Water is looked through for a unit below it.
			if (point_is_media(&state.mesh_location)) continue;
			return -1;
		// Unlike water, a model triangle blocks the pointer: a unit hidden behind a model is not
		// found.
		case _pick_model_triangles_flag:
			return -1;
		default:
			log_message(VAEL_HERE, "vwarn: %s - %s", csprintf(temporary, "start_new_selection() pick(%p) returned #%d.", (void *)&state, int(kind)),
				"!pick_state->return_flags");
			return -1;
		}
	}
	return -1;
}

// Whether the unit is a target of the click; `friendly_fire` when a forced
// click in a QDX game aims at a unit the player does not own.
bool unit_is_target(const monster_data *monster, int16_t monster_index, bool forced, bool special_ability, bool *friendly_fire)
{
	const monster_definition *definition = definition_of(monster);
	// A false result does not mean that an ordinary enemy cannot be attacked. click_on_unit also
	// gives an attack order for a unit that is not friendly; this function finds the further cases
	// where even a unit judged friendly or ambient is to be attacked.
	const uint16_t evaluation = evaluate_monster(monster_index);
	const bool own = evaluation & _evaluate_monster_owned_flag;
	const bool same_team = monster->owner_team_index == local_player_team_index;
	const bool qdx = game && (game->option_flags & _game_option_uses_qdx_flag);
	*friendly_fire = forced && qdx && !special_ability && !own;
	// In a QDX game a forced click accepts every unit the player does not own, teammates' units
	// included. Otherwise, or with a special ability, the unit must also belong to another team.
	if (forced && ((qdx && !special_ability) ? !own : (!own && !same_team))) return true;
	// Berserk units are targets whoever owns them, the local player's own among them.
	if (monster->extra_flags & _monster_is_berserk_extra_flag) return true;
	if (unit_is_ambient(monster) && (monster->extra_flags & _monster_is_ambient_life_extra_flag) && definition &&
		(definition->flags & _monster_targetable_if_ambient_flag))
		return true;
	// In these two scorings a marked unit is a target unless it belongs to the player's team, so
	// clicking a marked unit of one's own side still selects it.
	if (game && game->scoring == _game_scoring_assassination && (monster->extra_flags & _monster_is_netgame_target_extra_flag) && !same_team)
		return true;
	if (game && game->scoring == _game_scoring_hunting && (monster->extra_flags & _monster_is_hunted_creature_extra_flag) && !same_team)
		return true;
	return definition && (definition->flags & _monster_is_inanimate_object_flag);
}

// The prevailing class of the selection: most units, the lower class on a tie.
int16_t prevailing_class(const selection_data &selection)
{
	int16_t counts[NUMBER_OF_MONSTER_CLASSES] = {};
	for (int16_t i = 0; i < selection.count; ++i)
	{
		// Units that are gone, or whose class is out of range, are left out of the count instead
		// of indexing outside the array.
		const monster_definition *definition = definition_of(try_get_monster_data(selection.monster_indexes[i]));
		if (definition && definition->monster_class >= 0 && definition->monster_class < NUMBER_OF_MONSTER_CLASSES)
			++counts[definition->monster_class];
	}
	int16_t best = 0;
	// The strict comparison keeps the earlier class on a tie: counts of 3, 3 and 1 give class 0.
	// With nothing counted the answer is also class 0, not a value for none.
	for (int16_t c = 1; c < NUMBER_OF_MONSTER_CLASSES; ++c)
		if (counts[c] > counts[best]) best = c;
	return best;
}

// Whether some selected unit's definition has the behaviour bit (of
// hack_flags, or of more_hack_flags when `more`).
bool selection_has_hack(const selection_data &selection, uint16_t hack, bool more = false)
{
	for (int16_t i = 0; i < selection.count; ++i)
	{
		const monster_definition *definition = definition_of(try_get_monster_data(selection.monster_indexes[i]));
		// The two fields have separate bit meanings, so a constant of the more_hack_flags family
		// must come with `more` set; otherwise its bit is tested against the wrong field.
		if (definition && ((more ? definition->more_hack_flags : definition->hack_flags) & hack)) return true;
	}
	return false;
}

void target_clicked_unit(selection_global_data *selection, int16_t target_index, const action_data *action, bool friendly_fire)
{
	const monster_data *target = try_get_monster_data(target_index);
	if (!target) return;
	const bool special_ability = selection->mode == _selection_mode_special_ability;
	const bool shift = test_action_flag(action, _shift_down_bit), control = test_action_flag(action, _control_down_bit);
	// A copy, not a reference: the same list of attackers serves the order, the sound and the
	// record kept for a double click.
	const selection_data current = selection->current_selection;
	uint16_t flags = special_ability ? uint16_t(_command_target_special_ability_flag) : uint16_t(0);
	bool general_group = false;
	// Shift with control overrides the class rules below as soon as one selected unit has the
	// charge bit, even if the rest of the selection is of another class.
	if (shift && control && selection_has_hack(current, _hack_unit_can_charge_flag))
	{
		general_group = true;
		flags |= _command_target_use_closest_attack_flag;
	}
	else
	{
		switch (prevailing_class(current))
		{
		case _monster_class_melee:
			// Melee units attack the general group on a plain click and the narrower set with
			// shift. A berserk target gives the general group either way.
			general_group = (target->extra_flags & _monster_is_berserk_extra_flag) || !shift;
			// The setting inverts the result just computed, including the berserk case: a plain
			// click then asks for the narrower set and shift for the general group.
			if (get_mouse_controls()->flags & _mouse_control_qdx_actions_flag) general_group = !general_group;
			break;
		case _monster_class_missile:
			// One unit that mixes both behaviours is enough to give the whole selection the melee
			// rule for shift. Without such a unit, shift widens the attack if some unit has the
			// shift-click bit; failing both, the group stays narrow.
			if (selection_has_hack(current, _hack_mixes_missile_melee_behaviour_flag)) general_group = !shift;
			else if (selection_has_hack(current, _more_hack_shift_click_targets_group_flag, true)) general_group = shift;
			break;
		default:
			break;
		}
	}
	selection_queue_target_command(&current, target_index, flags, general_group, friendly_fire);
	const monster_definition *definition = definition_of(target);
	// No attack call is played for inanimate targets.
	if (!definition || !(definition->flags & _monster_is_inanimate_object_flag))
		play_monsters_sound(current.monster_indexes, current.count, _monster_sound_attack_order);
	// The target and the attackers are remembered so that a second click can repeat the order with
	// the close flag. A special ability is not repeated this way, so its double-click mode is
	// cleared.
	if (!special_ability)
	{
		selection->old_target_command_target_index = target_index;
		selection->old_target_command_attacker_selection = current;
		selection->double_click_mode = _selection_double_click_close_on_target;
	}
	else
	{
		selection->double_click_mode = -1;
	}
	lock_after_order(selection);
}

enum
{
	_unit_click_done, // the click was used (or ignored)
	_unit_click_accurate_pass // the accurate pass decides
};

// A unit under the pointer, classified.
int16_t click_on_unit(selection_global_data *selection, int16_t unit, bool sloppy, const action_data *action, pick_state *press)
{
	const monster_data *monster = try_get_monster_data(unit);
	const bool shift = test_action_flag(action, _shift_down_bit);
	const bool forced = test_action_flag(action, _option_down_bit) && shift;
	const bool special_ability = selection->mode == _selection_mode_special_ability;
	// Two separate questions are asked of this value: friendly decides between attacking and
	// selecting, while controllable decides whether the unit can join the selection or is merely
	// shown.
	const uint16_t evaluation = evaluate_monster(unit);
	const bool friendly = evaluation & _evaluate_monster_friendly_flag;
	const bool ambient = unit_is_ambient(monster);
	bool friendly_fire = false;
	bool target = unit_is_target(monster, unit, forced, special_ability, &friendly_fire);
	bool decide_as_unit = true;
	if (special_ability && !target && (monster->owner_team_index == local_player_team_index || friendly || ambient))
	{
		// The units whose ability cannot be used against friendlies.
		selection_data &current = selection->current_selection;
		// The units are gathered first and removed afterwards, so that the loop does not walk a
		// set that is changing under it.
		int16_t gathered[MAXIMUM_NUMBER_OF_SELECTED_MONSTERS];
		int16_t gathered_count = 0;
		for (int16_t i = 0; i < current.count; ++i)
			if (!special_ability_can_be_used_against_friendlies(current.monster_indexes[i])) gathered[gathered_count++] = current.monster_indexes[i];
		// Some selected units can use the ability on a friendly, so the others leave the selection
		// and the rest take the unit as their target. With 5 selected and 2 gathered, 3 stay and
		// act. With none gathered, all 5 act.
		if (gathered_count < current.count)
		{
			for (int16_t i = 0; i < gathered_count; ++i) adjust_monster_index_in_selection(&current, gathered[i], _adjust_selection_subtract);
			target = true;
		}
		else if (ambient)
		{
			// No selected unit can use the ability here and the unit is ambient life, so the
			// selection is left whole and the press is judged by what else lies under the pointer.
			return _unit_click_accurate_pass;
		}
		else
		{
			// Every selected unit was gathered, so this empties the selection; the click then goes
			// on to select the clicked unit instead of ordering anything.
			for (int16_t i = 0; i < gathered_count; ++i) adjust_monster_index_in_selection(&current, gathered[i], _adjust_selection_subtract);
			decide_as_unit = false; // rules 5 and 6 with an empty selection
		}
	}
	// The click is swallowed, but the state stays idle. While the button is held nothing more
	// happens, because an idle state needs a new click bit to start again.
	if (decide_as_unit && ambient && !target && !special_ability) return _unit_click_done;
	// A friendly unit that is not a target falls through to the selection rules below, and so does
	// an enemy when there is nobody to give orders to.
	if (decide_as_unit && selection_is_controllable(selection) && (target || !friendly))
	{
		target_clicked_unit(selection, unit, action, friendly_fire);
		return _unit_click_done;
	}
	if (!(evaluation & _evaluate_monster_controllable_flag))
	{
		select_single_unit(unit, false);
		// The flag is set after the unit has become the selection, since it describes the new set.
		// start_new_selection drops such a set at the next press, and drop_units_no_longer_seen
		// thins it when its unit goes out of sight.
		selection->current_selection.flags |= _selection_is_not_controllable_flag;
		selection->state = _selection_locked;
		return _unit_click_done;
	}
	if (shift)
	{
		// Inverting returns -1 when the unit has just been removed, so the unit answers only when
		// it was added.
		const bool added = adjust_monster_index_in_selection(&selection->current_selection, unit, _adjust_selection_invert) != -1;
		if (added) play_monster_sound(unit, _monster_sound_selection);
		selection->old_selected_monster_index = unit;
		selection->double_click_mode = _selection_double_click_select_like_units;
		selection->state = _selection_locked;
		return _unit_click_done;
	}
	if (sloppy)
	{
		// A near miss is not acted on yet. The accurate pass may find ground there and start a
		// gesture or a band; if the button is released before either begins,
		// resolve_band_selection_or_gesture selects this unit.
		selection->sloppy_monster_index = unit;
		return _unit_click_accurate_pass;
	}
	// A unit outside the selection replaces it at once. One already inside leaves the set whole,
	// so that a drag can turn the whole group; only a release without a drag narrows the selection
	// to it.
	if (find_monster_index_in_current_selection(unit) == -1) select_single_unit(unit, true);
	else selection->sloppy_monster_index = unit;
	selection->old_selected_monster_index = unit;
	selection->low_velocity_gesture_ticks = -1;
	selection->double_click_mode = _selection_double_click_select_like_units;
	selection->state = _selection_possible_gesture;
	// A drag from here turns the selection in place.
	new_pick_by_point_state(press, &action->pointer, _pick_objects_flag);
	// The result is filled in by hand, without running pick, as if the unit's object had been hit
	// exactly. track_drag and the release read return_flags to tell a press on a unit from a press
	// on the ground.
	press->return_flags = _pick_objects_flag;
	press->object_index = monster->object_index;
	return _unit_click_done;
}

// True for an empty selection, so callers must first check that the selection is controllable. One
// unit that cannot take the object is enough to refuse the order for all.
bool every_selected_unit_can_pick_up(const selection_data &selection, int16_t object_index, int16_t object_identifier)
{
	for (int16_t i = 0; i < selection.count; ++i)
		if (!monster_could_pick_up_object(selection.monster_indexes[i], object_index, object_identifier)) return false;
	return true;
}

void pick_up_object(selection_global_data *selection, int16_t object_index)
{
	const object_data *object = get_object_data(object_index);
	const selection_data &current = selection->current_selection;
	const command_pick_up_data data = {0, 0, object_index, object->identifier};
	handle_pick_up_command(-1, &data, current.count, current.monster_indexes);
	// The old highlight is removed before the new index is stored: highlight_target_selection
	// finds the old object through these same fields, and once they were overwritten it could no
	// longer unmark it.
	highlight_target_selection(false);
	selection->old_pick_up_command_target_object_index = object_index;
	selection->old_pick_up_command_target_object_identifier = object->identifier;
	// With no defenders left in the record, the highlight below marks the object alone. A target
	// order does the reverse by setting the object index to -1.
	selection->old_target_command_defender_selection.count = 0;
	selection->target_highlight_ticks = TARGET_HIGHLIGHT_TIME;
	highlight_target_selection(true);
	lock_after_order(selection);
}

void attack_location(selection_global_data *selection, const world_point3d &point, uint16_t flags)
{
	const selection_data &current = selection->current_selection;
	command_attack_location_data data = {};
	data.flags = flags;
	// The flag comes from the mode at this moment, so the order has to go out before the caller
	// ends the mode.
	if (selection->mode == _selection_mode_special_ability) data.flags |= _command_attack_location_special_ability_flag;
	data.point = point;
	handle_attack_location_command(-1, &data, current.count, current.monster_indexes);
}

// The accurate pass: what the press was on, once units are judged.
void accurate_pass(selection_global_data *selection, const action_data *action, pick_state *press)
{
	const bool attack_mode = selection->mode == _selection_mode_attack;
	const bool special_ability = selection->mode == _selection_mode_special_ability;
	// In attack mode objects are not asked for at all, so the press goes through items and units
	// to the terrain or model behind them.
	const uint32_t wanted = attack_mode ? uint32_t(_pick_triangle_flags) : uint32_t(_pick_objects_flag | _pick_triangle_flags);
	new_pick_by_point_state(press, &action->pointer, wanted);
	uint32_t kind;
	while ((kind = pick(press)) == uint32_t(_pick_objects_flag))
	{
		const object_data *object = get_object_data(press->object_index);
		// Hits are walked from object to object until the kind changes. An object that is not used
		// does not end the walk, so the switch below sees the first triangle behind it, or 0.
		if (!object || object->owner == _object_is_monster) continue; // the slop pass judged the units
		const bool controllable = selection_is_controllable(selection);
		if (selection->mode == NONE && controllable &&
			every_selected_unit_can_pick_up(selection->current_selection, press->object_index, object->identifier))
		{
			pick_up_object(selection, press->object_index);
			press->return_flags = kind;
			return;
		}
		// With units to command, an object they cannot all pick up is looked through, and in any
		// mode every object is. The test below is thus reached only without a controllable
		// selection.
		if ((controllable && selection->mode != NONE) ||
			(controllable && !every_selected_unit_can_pick_up(selection->current_selection, press->object_index, object->identifier)))
			continue;
		// The walk continues after clearing, so a press on a solid object can still start a band
		// from the ground behind it.
		if (object->flags & _object_is_solid_flag) select_nothing();
	}
	press->return_flags = kind;
	const bool shift = test_action_flag(action, _shift_down_bit);
	const bool controllable = selection_is_controllable(selection);
	switch (kind)
	{
	case _pick_model_triangles_flag:
		// Shift, or the command key, turns a press on a model into the possible start of a band
		// even in attack mode.
		if (!shift && (attack_mode || special_ability) && controllable && !test_action_flag(action, _command_down_bit))
		{
			attack_location(selection, press->model_location, _command_attack_location_ignore_model_collision_flag);
			lock_after_order(selection);
		}
		else
		{
			selection->state = _selection_possible_band;
		}
		break;
	case _pick_mesh_triangles_flag:
	{
		const world_point2d ground = press->mesh_location;
		// The order of these tests matters: shift with control is refused first, then shift alone
		// or a lack of units to command leads to a band, and only then can the press attack or
		// begin a move.
		if (shift && test_action_flag(action, _control_down_bit)) selection->state = _selection_locked;
		else if (shift || !controllable) selection->state = _selection_possible_band;
		else if (attack_mode || special_ability)
		{
			// The point is raised to the water surface where that is higher. With ground at 100
			// and media at 250 the order aims at 250; over dry ground the media height is not
			// consulted.
			world_distance height = get_mesh_height(&ground, _mesh_height_ground);
			if (point_is_media(&ground))
			{
				const world_distance media = get_mesh_height(&ground, _mesh_height_media);
				if (media > height) height = media;
			}
			attack_location(selection, {ground.x, ground.y, height}, 0);
			change_selection_mode(NONE);
			hide_selection_marks_after_command();
			change_selection_mode(_selection_mode_attack);
			// The marker is placed after both mode changes, because ending a mode clears the
			// markers and would take this one with them.
			place_selection_marker(&ground, _marker_sequence_attack);
			selection->state = _selection_locked;
		}
		else
		{
			// -1 means that the pointer has not yet moved at gesture speed. track_drag counts slow
			// ticks only after the first fast movement.
			selection->low_velocity_gesture_ticks = -1;
			selection->state = _selection_possible_gesture;
		}
		break;
	}
	case 0:
		selection->state = _selection_locked;
		break;
	default:
		log_message(VAEL_HERE, "vwarn: %s - %s", csprintf(temporary, "start_new_selection() pick(%p) returned #%d.", (void *)press, int(kind)),
			"!pick_state->return_flags");
		selection->state = _selection_locked;
		break;
	}
}

// The press: what lies under the pointer decides the click.
void start_new_selection(selection_global_data *selection, const action_data *action)
{
	// Units that are merely shown are dropped before anything is judged, so they never stand as
	// the group that an order or a shift click works on.
	if (selection->current_selection.flags & _selection_is_not_controllable_flag) select_nothing();
	selection->sloppy_monster_index = -1;
	highlight_target_selection(false);
	selection->double_click_mode = -1;
	selection->first_click_was_overhead_map_click = false;
	selection->state = _selection_idle;
	// The whole action is kept because later steps measure against the press: the drag its
	// distance and time, the band its first corner and keys, and the double click its position and
	// age.
	selection->original_action = *action;
	pick_state press = {};
	world_point2d overhead_point;
	// No pick is run for the overhead map. The result is written by hand as a landscape hit, so
	// the drag and the release need no separate path for it.
	if (get_overhead_map_click_location(&overhead_point))
	{
		// A press on the overhead map is a landscape hit there.
		selection->first_click_was_overhead_map_click = true;
		const bool shift = test_action_flag(action, _shift_down_bit);
		press.return_flags = _pick_mesh_triangles_flag;
		press.mesh_location = overhead_point;
		if (shift && test_action_flag(action, _control_down_bit)) selection->state = _selection_locked;
		else if (shift || !selection_is_controllable(selection)) selection->state = _selection_possible_band;
		else
		{
			selection->low_velocity_gesture_ticks = -1;
			selection->state = _selection_possible_gesture;
		}
		selection->original_pick = press;
		return;
	}
	// Attack mode skips the unit rules altogether, so a press on a unit becomes an attack on the
	// ground or model there.
	if (selection->mode != _selection_mode_attack)
	{
		bool sloppy = false;
		const int16_t unit = slop_pass(action->pointer, &sloppy);
		// The accurate pass runs both when no unit was found and when click_on_unit handed the
		// decision on; in the second case the selection or sloppy_monster_index may already have
		// changed.
		if (unit != -1 && click_on_unit(selection, unit, sloppy, action, &press) == _unit_click_done)
		{
			selection->original_pick = press;
			return;
		}
	}
	accurate_pass(selection, action, &press);
	selection->original_pick = press;
}

// The band: the saved selection plus (or minus, with the command key at the
// press) every commandable unit picked inside the rectangle.
void update_band(selection_global_data *selection, const action_data *action)
{
	// Each frame starts again from the saved set, so a unit the rectangle no longer covers drops
	// out. With 3 saved units and a band that grows over 2 more and then shrinks away, the counts
	// go 3, 5, 3.
	selection->current_selection = selection->saved_selection;
	const point2d a = selection->original_action.pointer, b = action->pointer;
	rectangle2d &bounds = selection->band_selection_bounds;
	// The press may be at any corner. A drag from (200, 150) to (80, 300) gives left 80, right
	// 200, top 150 and bottom 300.
	bounds.left = a.x < b.x ? a.x : b.x;
	bounds.right = a.x < b.x ? b.x : a.x;
	bounds.top = a.y < b.y ? a.y : b.y;
	bounds.bottom = a.y < b.y ? b.y : a.y;
	const bool removing = test_action_flag(&selection->original_action, _command_down_bit);
	pick_state state;
	new_pick_by_rectangle_state(&state, &bounds, _pick_objects_flag);
	for (uint32_t kind; (kind = pick(&state)) != 0;)
	{
		if (kind != uint32_t(_pick_objects_flag)) continue;
		const object_data *object = get_object_data(state.object_index);
		if (!object || object->owner != _object_is_monster) continue;
		if (!(evaluate_monster(object->owner_index) & _evaluate_monster_controllable_flag)) continue;
		adjust_monster_index_in_selection(&selection->current_selection, object->owner_index,
			removing ? _adjust_selection_subtract : _adjust_selection_add);
	}
}

void track_drag(selection_global_data *selection, const action_data *action)
{
	const action_data &press = selection->original_action;
	// With this setting a left drag can only draw a band. The right button is not affected and
	// still makes gestures.
	if (selection->state == _selection_possible_gesture && test_action_flag(action, _left_mouse_down_bit) &&
		(get_mouse_controls()->flags & _mouse_control_left_click_gestures_disabled_flag))
		selection->state = _selection_possible_band;
	const bool on_object = selection->original_pick.return_flags == uint32_t(_pick_objects_flag);
	// The time, speed and distance limits apply only to a press off the units without suppression.
	// A drag that began on a unit, or with the option key or right button, stays a gesture however
	// slow or long it is.
	if ((selection->state == _selection_possible_gesture || selection->state == _selection_gesture) && !selection->suppress_selection &&
		!on_object)
	{
		const int32_t speed = isqrt(uint32_t(distance_squared(action->pointer, selection->last_action.pointer)));
		// The speed is the pointer's distance since the previous update, which is why last_action
		// is replaced only at the end of update_selection. A fast step resets the slow count to 0;
		// slow steps then add their ticks, and -1 is left alone.
		if (speed >= MINIMUM_GESTURE_VELOCITY) selection->low_velocity_gesture_ticks = 0;
		else if (selection->low_velocity_gesture_ticks != -1)
			selection->low_velocity_gesture_ticks = int16_t(selection->low_velocity_gesture_ticks + action->time_delta);
		// Even a gesture already under way goes back to a possible band here, and the next test
		// may open the band in the same call.
		if (action->time - press.time > MAXIMUM_GESTURE_TIME || selection->low_velocity_gesture_ticks > MAXIMUM_GESTURE_LOW_VELOCITY_TICKS ||
			isqrt(uint32_t(distance_squared(action->pointer, press.pointer))) > MAXIMUM_GESTURE_DISTANCE)
			selection->state = _selection_possible_band;
	}
	if (selection->state == _selection_possible_gesture || selection->state == _selection_possible_band)
	{
		// The radius depends on what the press was on: where a click on a unit has to be told from
		// a drag, the click radius applies, otherwise the band's.
		const int32_t radius = (selection->state == _selection_possible_gesture && (selection->suppress_selection || on_object))
			? GESTURE_CLICK_RESOLVE_RADIUS
			: BAND_SELECTION_START_RADIUS;
		const int32_t dx = action->pointer.x - press.pointer.x, dy = action->pointer.y - press.pointer.y;
		// The test is a square, not a circle: reaching the radius on either axis is enough.
		if (dx >= radius || dx <= -radius || dy >= radius || dy <= -radius)
		{
			if (selection->state == _selection_possible_gesture)
			{
				selection->state = _selection_gesture;
			}
			else
			{
				selection->state = _selection_band;
				// The clearing comes before the copy, so without shift the band builds on an empty
				// set, and with shift on the units already selected. Swapping the two would bring
				// the old units back on every frame.
				if (!test_action_flag(&press, _shift_down_bit)) select_nothing();
				selection->saved_selection = selection->current_selection;
			}
		}
	}
	if (selection->state == _selection_band) update_band(selection, action);
}

// The formation of a move: the one all counted units share, else the
// default when they are scattered.
void choose_formation(const selection_data &current, command_movement_data *order)
{
	// -2 means that no unit has been counted yet. It differs from -1 so that a first unit with
	// formation -1 is still remembered, and a later unit with a real formation counts as a
	// difference.
	int16_t shared = -2;
	bool all_same = true;
	for (int16_t i = 0; i < current.count; ++i)
	{
		const monster_data *monster = try_get_monster_data(current.monster_indexes[i]);
		if (!monster || monster->owner_team_index != local_player_team_index) continue;
		const int16_t formation = monster->formation_index;
		if (shared == -2) shared = formation;
		else if (formation != shared) all_same = false;
	}
	// Formations 3, 3, 3 keep formation 3. For 3, 3, 5, or when all have -1, the default is used
	// if the units are scattered; if they stand close together the order carries no formation
	// flag.
	if (shared >= 0 && all_same)
	{
		order->flags |= _command_movement_formation_flag;
		order->formation_index = shared;
	}
	else if (!check_monster_spacing(current.monster_indexes, current.count))
	{
		const int16_t formation = get_default_formation_index();
		if (formation != -1)
		{
			order->flags |= _command_movement_formation_flag;
			order->formation_index = formation;
		}
	}
}

} // namespace

void resolve_band_selection_or_gesture(void)
{
	selection_global_data *selection = record();
	const bool gesture = selection->state == _selection_gesture;
	bool turn_in_place = false;
	world_point3d p0 = {}, p1 = {};
	// A gesture whose end lies on neither landscape nor model ends where it began: no facing.
	const bool has_vector = gesture && get_gesture_vector(&turn_in_place, &p0, &p1) && (p1.x != p0.x || p1.y != p0.y);
	// Reached when the pointer never moved far enough for a drag. The unit under the press, noted
	// earlier as a near miss or as already selected, now becomes the whole selection and no move
	// is ordered.
	if ((selection->state == _selection_possible_gesture || selection->state == _selection_possible_band) &&
		selection->sloppy_monster_index != -1 && !selection->suppress_selection)
	{
		select_single_unit(selection->sloppy_monster_index, true);
		selection->double_click_mode = _selection_double_click_select_like_units;
		selection->old_selected_monster_index = selection->sloppy_monster_index;
		return;
	}
	// A band needs nothing at the release, since update_band has already put its units in the
	// current selection.
	if (selection->state == _selection_band || !selection_is_controllable(selection)) return;
	const selection_data &current = selection->current_selection;
	command_movement_data order = {0, -1, 0, 0};
	bool issue = false;
	const pick_state &press = selection->original_pick;
	if (press.return_flags == uint32_t(_pick_objects_flag))
	{
		// A drag from a unit turns the group where it stands. Dropping the waypoints makes the
		// order carry a facing and no destination.
		if (has_vector)
		{
			order.flags |= _command_movement_final_facing_flag;
			order.final_facing = arctangent(p1.x - p0.x, p1.y - p0.y);
			selection->waypoint_count = 0;
			issue = true;
		}
		else if (selection->waypoint_count > 0)
		{
			// Clicking a unit with waypoints pending sends the route as a loop whose last point is
			// a centre. With none pending, the click merely ends the mode.
			order.flags |= _command_movement_loop_flag | _command_movement_last_waypoint_is_centerpoint_flag;
			issue = true;
		}
		if (!issue)
		{
			change_selection_mode(NONE);
			return;
		}
	}
	else if (press.return_flags == uint32_t(_pick_mesh_triangles_flag))
	{
		const world_point2d p = press.mesh_location;
		if (selection->waypoint_count == 0)
		{
			selection->waypoints[selection->waypoint_count++] = p;
			// Shift at the press keeps the route open for more points; without it the first point
			// is also the destination and the order goes out now.
			issue = !test_action_flag(&selection->original_action, _shift_down_bit);
		}
		else
		{
			int16_t near = -1;
			// Finding an earlier point close by closes the route instead of adding to it. For
			// points A, B, C, a click near A gives a plain loop, and a click near B or C adds the
			// back-and-forth flag. Either way the new click is not stored, and the order is issued
			// even with shift held.
			for (int16_t i = 0; i < selection->waypoint_count && near == -1; ++i)
			{
				// In 64 bits: points across a large map are more than 46341 apart.
				const int64_t dx = int64_t(p.x) - selection->waypoints[i].x, dy = int64_t(p.y) - selection->waypoints[i].y;
				if (dx * dx + dy * dy < int64_t(MINIMUM_WAYPOINT_SEPARATION) * MINIMUM_WAYPOINT_SEPARATION) near = i;
			}
			if (near != -1)
			{
				order.flags |= _command_movement_loop_flag;
				if (near != 0) order.flags |= _command_movement_loop_back_and_forth_flag;
				issue = true;
			}
			else
			{
				// With the list full at four points a further one is not stored, though a click
				// without shift still sends the order through those four.
				if (selection->waypoint_count < MAXIMUM_NUMBER_OF_SELECTION_WAYPOINTS) selection->waypoints[selection->waypoint_count++] = p;
				issue = !test_action_flag(&selection->original_action, _shift_down_bit);
			}
		}
		// The drag may set the final facing on any ground click, including one that only adds a
		// point; in that case it affects just the preview, as the order is rebuilt at the next
		// click.
		if (has_vector)
		{
			order.flags |= _command_movement_final_facing_flag;
			order.final_facing = arctangent(p1.x - p0.x, p1.y - p0.y);
		}
	}
	else
	{
		if (press.return_flags != uint32_t(_pick_model_triangles_flag))
			log_message(VAEL_HERE, "vpause: %s",
				csprintf(temporary, "original_pick(%p) returned #%d.", (const void *)&press, int(press.return_flags)));
		return; // a model triangle: nothing
	}
	if (!issue)
	{
		// The route is only shown, not ordered. The mode and the waypoints stay as they are, so
		// the next click can continue from them.
		highlight_movement_destinations(&order, current.count, current.monster_indexes, selection->waypoint_count, selection->waypoints, false);
		hide_selection_marks_after_command();
		return;
	}
	choose_formation(current, &order);
	handle_movement_command(-1, &order, current.count, current.monster_indexes, selection->waypoint_count, selection->waypoints);
	// The mode ends first: that empties the markers, and these stay.
	world_point2d waypoints[MAXIMUM_NUMBER_OF_SELECTION_WAYPOINTS];
	const int16_t waypoint_count = selection->waypoint_count;
	// Copied because ending the mode drops the waypoints in the record, while the final markers
	// still have to be laid from them.
	for (int16_t i = 0; i < waypoint_count; ++i) waypoints[i] = selection->waypoints[i];
	remove_local_sprites(_remove_local_sprites_fade);
	change_selection_mode(NONE);
	highlight_movement_destinations(&order, current.count, current.monster_indexes, waypoint_count, waypoints, true);
	play_monsters_sound(current.monster_indexes, current.count, _monster_sound_move_order);
	hide_selection_marks_after_command();
}

void highlight_movement_destinations(const command_movement_data *command, int16_t monster_count, const int16_t *monster_indexes,
	int16_t waypoint_count, const world_point2d *waypoints, bool issued)
{
	// An order that only turns units has no waypoints, so it leaves here without markers.
	if (monster_count <= 0 || waypoint_count <= 0 || get_interface_collection() == NONE) return;
	// The arrays below hold this many units, so the count is cut before anything is laid out;
	// further units get no marker.
	if (monster_count > MAXIMUM_MONSTERS_PER_ORDER) monster_count = MAXIMUM_MONSTERS_PER_ORDER;
	// Static storage is shared by all calls: the contents last only until the next call, and the
	// function must not be entered twice at once.
	static world_point2d destinations[MAXIMUM_WAYPOINTS_PER_MONSTER][MAXIMUM_MONSTERS_PER_ORDER];
	angle facings[MAXIMUM_MONSTERS_PER_ORDER];
	const int16_t laid = build_movement_command_destinations(command, local_player_index, monster_indexes, monster_count, waypoints,
		waypoint_count, destinations, facings);
	// One row for each waypoint laid, with one point for each unit, so a route of 2 points for 5
	// units places up to 10 markers.
	for (int16_t j = 0; j < laid; ++j)
		for (int16_t i = 0; i < monster_count; ++i)
		{
			const monster_definition *definition = definition_of(try_get_monster_data(monster_indexes[i]));
			if (!definition) continue;
			const world_point2d &point = destinations[j][i];
			const int16_t terrain = get_mesh_terrain_type(&point);
			int16_t sequence = _marker_sequence_waypoint;
			// Judged for each unit, so the same ground can be impassable for one and fine for
			// another. The impassable marker wins over the last-waypoint marker, and the test for
			// a negative terrain comes first because it guards the shift.
			if (terrain >= 0 && (definition->terrain_impassability_flags & (1u << terrain))) sequence = _marker_sequence_impassable;
			else if (issued && j == laid - 1) sequence = _marker_sequence_last_waypoint;
			place_selection_marker(&point, sequence);
		}
}

bool selection_queue_target_command(const selection_data *selection, int16_t target_monster_index, uint16_t target_flags,
	bool attack_general_group, bool friendly_fire)
{
	selection_global_data *globals = record();
	if (selection->count <= 0 || selection->count > MAXIMUM_NUMBER_OF_SELECTED_MONSTERS)
	{
		log_message(VAEL_HERE, "assert: %s", "aggressor_monster_count>0 && aggressor_monster_count<=MAXIMUM_NUMBER_OF_SELECTED_MONSTERS");
		return false;
	}
	const monster_data *target = try_get_monster_data(target_monster_index);
	if (!target) return false;
	// The clicked unit is entered first, so the order has one target even when no others are
	// gathered.
	int16_t targets[MAXIMUM_NUMBER_OF_TARGET_MONSTERS] = {target_monster_index};
	int16_t target_count = 1;
	// Neighbours are gathered only for three or more attackers; one or two attack just the clicked
	// unit.
	bool gather = !(target_flags & _command_target_attack_individual_flag) && selection->count > 2;
	bool any_missile = false;
	for (int16_t i = 0; i < selection->count; ++i)
	{
		const monster_definition *definition = definition_of(try_get_monster_data(selection->monster_indexes[i]));
		if (definition && definition->monster_class == _monster_class_missile) any_missile = true;
	}
	// One missile unit in the selection is enough to apply this to the whole order, melee units
	// included.
	if (gather && !attack_general_group && any_missile)
	{
		// Missile units attack the clicked enemy alone, closing on it.
		gather = false;
		target_flags |= _command_target_attack_individual_flag | _command_target_close_flag;
	}
	if (gather)
	{
		const monster_definition *definition = definition_of(target);
		const bool inanimate = definition && (definition->flags & _monster_is_inanimate_object_flag);
		const monster_data *first = try_get_monster_data(selection->monster_indexes[0]);
		// The general group takes nearby units of any player and any collection whose team is not
		// allied with that of the first selected unit. They must match the clicked unit in being
		// inanimate or not.
		if (attack_general_group)
			target_count = scan_and_get_monsters(target_monster_index, targets, MAXIMUM_NUMBER_OF_TARGET_MONSTERS, 2, -1, _can_be_anything,
				first ? first->owner_team_index : int16_t(-1), _cannot_be_allied, -1, _can_be_anything, inanimate, _must_match);
		else
			target_count = scan_and_get_monsters(target_monster_index, targets, MAXIMUM_NUMBER_OF_TARGET_MONSTERS, 2,
				friendly_fire ? local_player_index : int16_t(-1), friendly_fire ? _cannot_match : _can_be_anything,
				target->owner_team_index, friendly_fire ? _can_be_anything : _must_match, definition ? definition->collection_index : int16_t(-1),
				_must_match, inanimate, _must_match);
	}
	// Runs after the missile rule above, which may have just set the close flag.
	if (target_flags & _command_target_close_flag) target_flags |= _command_target_use_command_flag;
	const command_target_data data = {target_flags};
	handle_target_command(-1, &data, selection->count, selection->monster_indexes, target_count, targets);
	// The targets are kept in the record because the highlight reads them from there when it is
	// turned on.
	globals->old_target_command_defender_selection.count = target_count;
	for (int16_t i = 0; i < target_count; ++i) globals->old_target_command_defender_selection.monster_indexes[i] = targets[i];
	globals->target_highlight_ticks = TARGET_HIGHLIGHT_TIME;
	globals->old_pick_up_command_target_object_index = -1;
	highlight_target_selection(true);
	return true;
}

int16_t scan_and_get_monsters(int16_t first_monster_index, int16_t *monster_indexes, int16_t maximum, int16_t cell_radius,
	int16_t player_index, int16_t player_comparison, int16_t team_index, int16_t team_comparison, int16_t collection_index,
	int16_t collection_comparison, bool inanimate, int16_t inanimate_comparison)
{
	const monster_data *first = try_get_monster_data(first_monster_index);
	if (!first || maximum <= 0) return 0;
	const monster_definition *first_definition = definition_of(first);
	int16_t count = 0;
	// The first unit goes in without being tested, so callers get it back even if it would fail
	// their own filters.
	monster_indexes[count++] = first_monster_index;
	// The comparison code selects the rule. The allied argument matters only to _cannot_be_allied,
	// so the tests with no team pass false, and an unknown code lets everything through.
	const auto passes = [](int16_t comparison, int32_t value, int32_t wanted, bool allied) {
		switch (comparison)
		{
		case _must_match: return value == wanted;
		case _cannot_match: return value != wanted;
		case _cannot_be_allied: return !allied;
		default: return true;
		}
	};
	const int32_t width = get_mesh_width(), height = get_mesh_height_in_cells();
	// The result list is also the queue: each unit found becomes a centre in its turn, so the
	// group spreads past the radius. At radius 2, units in cells 10, 12 and 14 of a row are all
	// reached from the first, because 12 finds 14. The loop ends when no centre adds a unit or the
	// list is full.
	for (int16_t n = 0; n < count && count < maximum; ++n)
	{
		const monster_data *center = try_get_monster_data(monster_indexes[n]);
		const object_data *center_object = center ? get_object_data(center->object_index) : nullptr;
		if (!center_object) continue;
		int32_t x0 = (center_object->location.position.x >> WORLD_FRACTIONAL_BITS) - cell_radius;
		int32_t y0 = (center_object->location.position.y >> WORLD_FRACTIONAL_BITS) - cell_radius;
		const int32_t size = 2 * cell_radius + 1;
		if (x0 < 0) x0 = 0;
		if (y0 < 0) y0 = 0;
		// The window is pushed back inside the mesh instead of being cut. On a width of 64 with
		// radius 2, a unit in cell 63 starts at 61; 61 + 5 exceeds 64, so the window becomes 59 to
		// 63. A mesh narrower than the window starts at 0, and the loop bound stops it at the
		// edge.
		if (x0 + size > width) x0 = width - size < 0 ? 0 : width - size;
		if (y0 + size > height) y0 = height - size < 0 ? 0 : height - size;
		for (int32_t y = y0; y < y0 + size && y < height && count < maximum; ++y)
			for (int32_t x = x0; x < x0 + size && x < width && count < maximum; ++x)
			{
				for (int16_t object_index = get_mesh_cell(x, y)->first_object_index; object_index != -1 && count < maximum;)
				{
					const object_data *object = get_object_data(object_index);
					if (!object) break;
					const int16_t next = object->next_object_index;
					if (object->owner == _object_is_monster && !(object->flags & _object_is_invisible_flag))
					{
						const int16_t candidate = object->owner_index;
						const monster_data *monster = try_get_monster_data(candidate);
						bool known = false;
						// Windows of neighbouring centres overlap, so the same unit is met
						// repeatedly; without this check it would enter the list twice and be
						// queued again.
						for (int16_t k = 0; k < count && !known; ++k) known = monster_indexes[k] == candidate;
						const monster_definition *definition = definition_of(monster);
						// When a collection must match, units normally qualify by sharing it. If
						// either definition has the double-click type bit, the exact type is
						// required instead. Ambient life is matched only with ambient life,
						// whatever the comparison codes say.
						if (monster && !known && definition &&
							passes(player_comparison, monster->owner_player_index, player_index, false) &&
							passes(team_comparison, monster->owner_team_index, team_index,
								teams_are_allied(monster->owner_team_index, team_index)) &&
							(collection_comparison != _must_match ||
								((first_definition && (first_definition->hack_flags & _hack_double_click_monster_type_flag)) ||
										(definition->hack_flags & _hack_double_click_monster_type_flag)
									? monster->type == first->type
									: definition->collection_index == collection_index)) &&
							passes(inanimate_comparison, (definition->flags & _monster_is_inanimate_object_flag) != 0, inanimate, false) &&
							((monster->extra_flags & _monster_is_ambient_life_extra_flag) == (first->extra_flags & _monster_is_ambient_life_extra_flag)))
						{
							monster_indexes[count++] = candidate;
						}
					}
					object_index = next;
				}
			}
	}
	return count;
}

void highlight_target_selection(bool on)
{
	selection_global_data *selection = record();
	if (!selection) return;
	// Turning off clears the mark from every live unit, not just the recorded defenders, so it
	// works even after the defender list has been replaced.
	if (!on)
	{
		if (selection->old_pick_up_command_target_object_index != -1)
		{
			object_data *object = get_object_data(selection->old_pick_up_command_target_object_index);
			// The slot may hold a different object by now; the identifier keeps that one's flags
			// from being touched.
			if (object && object->identifier == selection->old_pick_up_command_target_object_identifier)
				object->flags &= ~uint32_t(_object_is_attack_highlighted_flag);
		}
		for (int16_t i = 0; i < get_monster_count(); ++i)
			if (try_get_monster_data(i)) set_selected_monster_object_flags(i, 0, _object_is_attack_highlighted_flag);
		return;
	}
	if (selection->old_pick_up_command_target_object_index != -1)
	{
		object_data *object = get_object_data(selection->old_pick_up_command_target_object_index);
		if (object && object->identifier == selection->old_pick_up_command_target_object_identifier) object->flags |= _object_is_attack_highlighted_flag;
	}
	const selection_data &defenders = selection->old_target_command_defender_selection;
	// Targets that are themselves selected get no attack highlight.
	for (int16_t i = 0; i < defenders.count; ++i)
		if (find_monster_index_in_current_selection(defenders.monster_indexes[i]) == -1)
			set_selected_monster_object_flags(defenders.monster_indexes[i], _object_is_attack_highlighted_flag, 0);
}

bool check_monster_spacing(const int16_t *monster_indexes, int16_t monster_count)
{
	// Tells whether the units form one connected group. From the first unit the search goes to
	// those within reach, then on from each of them. Units at x 0, 4000 and 8000 pass although the
	// ends are 8000 apart; without the middle one they fail.
	if (monster_count <= 0) return true;
	// Play versions up to 1300 look at the first 30 units only, so a straggler further down the
	// list does not count there. Raising the limit for them would change which formation
	// choose_formation picks.
	const int16_t limit = current_game_play_version() <= 1300 ? 30 : MAXIMUM_NUMBER_OF_SELECTED_MONSTERS;
	if (monster_count > limit) monster_count = limit;
	// The initializer sets only element 0, the starting unit; the rest begin as false. Each unit
	// is queued at most once, so the queue cannot outgrow its array.
	bool reached[MAXIMUM_NUMBER_OF_SELECTED_MONSTERS] = {true};
	int16_t queue[MAXIMUM_NUMBER_OF_SELECTED_MONSTERS] = {0};
	int16_t head = 0, tail = 1;
	while (head < tail)
	{
		const monster_data *from = try_get_monster_data(monster_indexes[queue[head++]]);
		const object_data *a = from ? get_object_data(from->object_index) : nullptr;
		if (!a) continue;
		for (int16_t j = 0; j < monster_count; ++j)
		{
			if (reached[j]) continue;
			const monster_data *to = try_get_monster_data(monster_indexes[j]);
			const object_data *b = to ? get_object_data(to->object_index) : nullptr;
			// A unit without an object is never reached, so it makes the answer false.
			if (!b) continue;
			const int64_t dx = a->location.position.x - b->location.position.x, dy = a->location.position.y - b->location.position.y;
			// Squared distances are compared, in 64 bits. A gap of 5119 along one axis gives
			// 26204161 and links the two units; 5120 gives 26214400 and does not.
			if (dx * dx + dy * dy <= 26214399)
			{
				reached[j] = true;
				queue[tail++] = j;
			}
		}
	}
	// tail counts the units reached, the first included.
	return tail == monster_count;
}

namespace
{

// Units shown to a player who cannot command them leave the selection once
// they cannot be seen: wholly under media, off the mesh, or on a cell the
// local player does not see now.
void drop_units_no_longer_seen(selection_global_data *selection)
{
	selection_data &current = selection->current_selection;
	// Walked from the end, so that removing a unit does not shift the ones still to be looked at.
	for (int16_t i = current.count - 1; i >= 0; --i)
	{
		const monster_data *monster = try_get_monster_data(current.monster_indexes[i]);
		const object_data *object = monster ? get_object_data(monster->object_index) : nullptr;
		bool seen = object != nullptr;
		if (seen)
		{
			const int32_t x = object->location.position.x >> WORLD_FRACTIONAL_BITS, y = object->location.position.y >> WORLD_FRACTIONAL_BITS;
			// The mesh test must stay in front of the visibility lookup, which is then made only
			// for cells that exist.
			seen = !(object->flags & _object_wholly_under_media_flag) && mesh_has_cell(x, y) &&
				(get_visibility_cell(visibility_front_buffer, x, y) & 1);
		}
		if (!seen) adjust_monster_index_in_selection(&current, current.monster_indexes[i], _adjust_selection_subtract);
	}
}

// The unit the pointer is over, at most every TIME_BETWEEN_IDLES.
void update_mouseover(selection_global_data *selection, const action_data *action)
{
	const uint32_t now = machine_tick_count();
	// A time of 0 means that no update has run yet, which is why a real reading of 0 is stored as
	// 1. The subtraction survives a wrap: last 4294967200 and now 100 give 196, still under 250.
	if (selection->last_idle_time && now - selection->last_idle_time < TIME_BETWEEN_IDLES) return;
	selection->last_idle_time = now ? now : 1;
	int16_t highlighted = -1;
	pick_state state;
	new_pick_by_point_state(&state, &action->pointer, _pick_objects_flag);
	for (uint32_t kind; highlighted == -1 && (kind = pick(&state)) != 0;)
	{
		const object_data *object = get_object_data(state.object_index);
		// Units already selected are passed over, so a unit behind one can still be lit.
		if (!object || object->owner != _object_is_monster || (object->flags & _object_is_selected_flag)) continue;
		const monster_data *monster = try_get_monster_data(object->owner_index);
		const monster_definition *definition = definition_of(monster);
		if (!definition) continue;
		// Ambient life needs its targetable bit to be lit; other units are lit unless they are
		// inanimate.
		const bool may_be_pointed_at = unit_is_ambient(monster) ? (definition->flags & _monster_targetable_if_ambient_flag) != 0
																 : !(definition->flags & _monster_is_inanimate_object_flag);
		if (may_be_pointed_at) highlighted = state.object_index;
	}
	// Only a change of object clears the old mark. If the same one is still under the pointer, it
	// is simply marked again below.
	if (mouseover.last_object_highlighted_index != -1 && mouseover.last_object_highlighted_index != highlighted)
	{
		object_data *old = get_object_data(mouseover.last_object_highlighted_index);
		if (old && old->identifier == mouseover.last_object_highlighted_identifier) old->flags &= ~uint32_t(_object_is_mouseover_highlighted_flag);
	}
	mouseover.last_object_highlighted_index = highlighted;
	mouseover.last_object_highlighted_identifier = -1;
	// The identifier is read anew on each update, so it belongs to whatever object holds the slot
	// now.
	if (object_data *object = highlighted != -1 ? get_object_data(highlighted) : nullptr)
	{
		object->flags |= _object_is_mouseover_highlighted_flag;
		mouseover.last_object_highlighted_identifier = object->identifier;
	}
}

bool double_click_applies(const selection_global_data *selection, const action_data *action)
{
	// Position and time are measured from the first press. That works because update_selection
	// tests for a double click before start_new_selection could overwrite original_action with the
	// second press.
	const point2d press = selection->original_action.pointer;
	return test_action_flag(action, _double_left_mouse_down_bit) && action->pointer.x - press.x <= DOUBLE_CLICK_RADIUS &&
		press.x - action->pointer.x <= DOUBLE_CLICK_RADIUS && action->pointer.y - press.y <= DOUBLE_CLICK_RADIUS &&
		press.y - action->pointer.y <= DOUBLE_CLICK_RADIUS && action->time - selection->original_action.time < WAIT_FOR_DOUBLE_CLICK_DELAY;
}

void double_click(selection_global_data *selection, const action_data *action)
{
	if (selection->double_click_mode == _selection_double_click_select_like_units)
	{
		const monster_data *clicked = try_get_monster_data(selection->old_selected_monster_index);
		const monster_definition *definition = definition_of(clicked);
		if (clicked && definition)
		{
			int16_t like[MAXIMUM_NUMBER_OF_SELECTED_MONSTERS];
			// Gathers units of the same owner with a radius of 4 cells around each one found,
			// twice that of a target group.
			const int16_t count = scan_and_get_monsters(selection->old_selected_monster_index, like, MAXIMUM_NUMBER_OF_SELECTED_MONSTERS, 4,
				clicked->owner_player_index, _must_match, -1, _can_be_anything, definition->collection_index, _must_match, false, _can_be_anything);
			int16_t kept = 0;
			for (int16_t i = 0; i < count; ++i)
			{
				const monster_data *monster = try_get_monster_data(like[i]);
				// The list is compacted in place: kept never runs ahead of i, so no entry is
				// overwritten before it is read.
				if (monster && !(monster->flags & _monster_ignores_user_commands_flag)) like[kept++] = like[i];
			}
			bool all_selected = true;
			for (int16_t i = 0; i < kept && all_selected; ++i) all_selected = find_monster_index_in_current_selection(like[i]) != -1;
			if (all_selected)
			{
				adjust_monster_index_in_selection(&selection->current_selection, selection->old_selected_monster_index, _adjust_selection_invert);
			}
			else
			{
				// Without shift or the command key the like units replace the selection; with
				// either they are added to it.
				if (!test_action_flag(action, _command_down_bit) && !test_action_flag(action, _shift_down_bit)) select_nothing();
				for (int16_t i = 0; i < kept; ++i) add_monster_index_to_current_selection(like[i]);
			}
		}
	}
	else if (selection->double_click_mode == _selection_double_click_close_on_target && selection->old_target_command_attacker_selection.count > 0)
	{
		// The same attackers are sent again with the close flag, even if the selection has changed
		// since. Shift limits them to the single target.
		uint16_t flags = _command_target_close_flag;
		if (test_action_flag(action, _shift_down_bit)) flags |= _command_target_attack_individual_flag;
		const selection_data attackers = selection->old_target_command_attacker_selection;
		selection_queue_target_command(&attackers, selection->old_target_command_target_index, flags, false, false);
	}
	selection->state = _selection_locked;
	// Clearing the mode makes a quick third press an ordinary one.
	selection->double_click_mode = -1;
}

// A press in a mode that only a click ends.
bool mode_ended_by_click(int16_t mode)
{
	switch (mode)
	{
	case _selection_mode_recall_preset:
	case _selection_mode_rename:
	case _selection_mode_whisper:
	case _selection_mode_yell:
	case _selection_mode_detach_units:
	case _selection_mode_ally:
		return true;
	default:
		return false;
	}
}

void press_drag_and_release(selection_global_data *selection, action_data *action)
{
	// The two settings are independent, so one right click may both enter attack mode and empty
	// the selection.
	if (test_action_flag(action, _right_mouse_click_bit))
	{
		if (get_mouse_controls()->flags & _mouse_control_right_click_attack_flag) change_selection_mode(_selection_mode_attack);
		if (get_input_definition()->flags & _input_definition_right_button_deselects_flag) select_nothing();
	}
	// From idle only a new click counts; afterwards it is enough that a button is held. A button
	// still down after a swallowed click therefore does not start another.
	const bool pressed = selection->state == _selection_idle
		? (test_action_flag(action, _left_mouse_click_bit) || test_action_flag(action, _right_mouse_click_bit))
		: (test_action_flag(action, _left_mouse_down_bit) || test_action_flag(action, _right_mouse_down_bit));
	if (!pressed)
	{
		// The range relies on the states from possible gesture to band being numbered in a row. A
		// locked click is outside it, so its release only returns to idle.
		if (selection->state >= _selection_possible_gesture && selection->state <= _selection_band)
		{
			// Stored before the release is resolved, so that code reading last_action there sees
			// the release position and not that of the frame before.
			selection->last_action = *action;
			resolve_band_selection_or_gesture();
		}
		selection->state = _selection_idle;
		update_selection_keys(action);
		return;
	}
	// Once set, suppression holds for the rest of the click, even if the key is let go.
	if (test_action_flag(action, _option_down_bit) || test_action_flag(action, _right_mouse_down_bit)) selection->suppress_selection = true;
	if (selection->state == _selection_idle)
	{
		// A new click starts from its own keys, which clears a value left over from the previous
		// one.
		selection->suppress_selection = test_action_flag(action, _option_down_bit) || test_action_flag(action, _right_mouse_down_bit);
		if (mode_ended_by_click(selection->mode))
		{
			change_selection_mode(NONE);
			// The click is used up by ending the mode: whatever lies under the pointer is neither
			// selected nor ordered.
			selection->state = _selection_locked;
			return;
		}
	}
	switch (selection->state)
	{
	case _selection_idle:
		start_new_selection(selection, action);
		break;
	case _selection_possible_gesture:
	case _selection_gesture:
	case _selection_possible_band:
	case _selection_band:
		track_drag(selection, action);
		break;
	case _selection_locked:
		break;
	default:
		log_message(VAEL_HERE, "vpause: %s", csprintf(temporary, "what is selection state #%d?", selection->state));
		break;
	}
}

} // namespace

int16_t get_mouseover_object_index(void)
{
	// Renewed by update_mouseover only at intervals, and given without the identifier check, so
	// the caller should be ready for an object that has gone since.
	return mouseover.last_object_highlighted_index;
}

bool update_selection(action_data *action)
{
	selection_global_data *selection = record();
	if (!selection || selection->state == _selection_uninitialized)
	{
		log_message(VAEL_HERE, "assert: %s", "selection_globals && selection_globals->state!=_selection_uninitialized");
		return false;
	}
	// Picking works from the last rendered view, so until there is one the action is ignored.
	if (!last_render_view()) return false;

	if (selection->ticks_until_reselection_after_command)
	{
		// Counts ticks, not calls. From 7 with steps of 3 it goes 4, 1, -2; the last is set to 0
		// and the marks return in that call.
		selection->ticks_until_reselection_after_command = int16_t(selection->ticks_until_reselection_after_command - action->time_delta);
		if (selection->ticks_until_reselection_after_command <= 0)
		{
			selection->ticks_until_reselection_after_command = 0;
			for (int16_t i = 0; i < selection->current_selection.count; ++i)
				set_selected_monster_object_flags(selection->current_selection.monster_indexes[i], _object_is_selected_flag, 0);
		}
	}
	// In a replay, units that are merely shown stay selected even when they go out of sight.
	if (!game_is_replay() && (selection->current_selection.flags & _selection_is_not_controllable_flag)) drop_units_no_longer_seen(selection);
	update_mouseover(selection, action);

	// An action the console has handled skips the clicks, the keys and the highlight countdown,
	// but the marks and the mouse-over above have already been updated.
	const bool console = console_handled_action(action);
	if (!console)
	{
		if (test_action_flag(action, _selection_cancel_bit))
		{
			// Cancelling a band brings back the set from before the first band frame; at any other
			// time it empties the selection. The lock then keeps a button that is still held from
			// going on with the drag.
			if (selection->state == _selection_band) selection->current_selection = selection->saved_selection;
			else select_nothing();
			selection->state = _selection_locked;
		}
		else if (double_click_applies(selection, action) && selection->double_click_mode != -1)
		{
			double_click(selection, action);
		}
		else
		{
			press_drag_and_release(selection, action);
		}
		if (selection->target_highlight_ticks)
		{
			selection->target_highlight_ticks = int16_t(selection->target_highlight_ticks - action->time_delta);
			if (selection->target_highlight_ticks < 1)
			{
				selection->target_highlight_ticks = 0;
				highlight_target_selection(false);
			}
		}
		handle_selection_console_text();
	}
	// This must come after the drag has been tracked: track_drag measures the pointer's speed
	// against the previous action, and an earlier store would make every speed 0.
	selection->last_action = *action;
	if (get_input_definition()->flags & _input_definition_control_bar_inventory_flag) update_inventory_buttons();
	return console;
}
