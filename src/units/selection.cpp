// selection: sets, presets, removal, the common inventory and the queries.
//
// What lives where (selection_module_globals):
// - for the run: the selection record (its contents for a map);
// - rebuilt on demand: the inventory;
// - for the map: the mouse-over object.
//
// Marks: a unit of the current selection shows _object_is_selected_flag on
// its object; every change of the current selection drops the stored
// waypoints and the destination markers, since they belonged to the units
// that were selected.
//
// Texts are cut to the caller's buffer: every `buffer, size` pair here is the
// buffer's size in bytes, terminator included.
#include "selection.h"

#include <cstdio>
#include <cstring>

#include "collection_references.h"
#include "command_verbs.h"
#include "errors.h"
#include "formations.h"
#include "game.h"
#include "monster_internal.h"
#include "monster_services.h"
#include "mesh.h"
#include "monsters.h"
#include "new_game.h"
#include "objects.h"
#include "observer.h"
#include "players.h"
#include "projectiles.h"
#include "services_network.h"
#include "services_renderer.h"
#include "services_shell.h"
#include "string_lists.h"
#include "tag_files.h"
#include "unit_definitions.h"

#include "lockstep.h"

namespace
{

// Keeps the set of units the local player has selected, the preset sets and the items those units
// have in common, and answers the interface's questions about them. One record, allocated once and
// reached through selection_record, holds the sets; its state must leave uninitialized in
// initialize_selection_for_new_map before most changes are accepted. Units enter and leave the
// current selection through adjust_monster_index_in_selection, which keeps the dirty flag, the
// marks on the objects and the stored waypoints in step. The inventory is a separate record that
// build_selection_inventory refills and the inventory calls then read. The status-bar queries look
// units up afresh by index and tolerate ones that are gone.
constexpr tag SELECTION_MODES_STRING_LIST_TAG = make_tag("insm");
constexpr tag SELECTION_POPUPS_STRING_LIST_TAG = make_tag("insp");
// Shown for the empty hand when the unit's spelling list has no third string.
const char *const NONE_INVENTORY_STRING = "None";

// Everything but the selection record is held by value; that one is allocated in
// initialize_selection and reused for later maps.
struct selection_module_globals
{
	selection_global_data *selection; // for the run; contents for the map
	selection_inventory_data inventory; // rebuilt on demand
	int16_t last_object_highlighted_index; // the object under the pointer, -1 none
	// Goes with the index above; the two are reset together.
	int16_t last_object_highlighted_identifier;
};

// The null pointer lets calls made before start-up return early.
selection_module_globals selection_globals_record = {nullptr, {}, NONE, NONE};

selection_global_data *selection_record(void)
{
	return selection_globals_record.selection;
}

// Logs with the caller's file and line and returns false rather than stopping the program, so
// callers must leave on false.
bool selection_is_set_up(const char *file, int line)
{
	const selection_global_data *selection = selection_record();
	if (selection && selection->state != _selection_uninitialized) return true;
	log_message(file, line, "assert: %s", "selection_globals && selection_globals->state!=_selection_uninitialized");
	return false;
}

bool game_is_replay(void)
{
	return game && game->type == _game_type_replay;
}

// Ambient creatures and inanimate objects are scenery to the player.
bool monster_is_selectable(const monster_data *monster)
{
	const monster_definition *definition = definition_of(monster);
	return definition && definition->monster_class != _monster_class_ambient_life
		&& !(definition->flags & _monster_is_inanimate_object_flag);
}

// Null for an index with no monster behind it, which lets loops over a set skip units that are
// gone.
object_data *monster_object(int16_t monster_index)
{
	const monster_data *monster = try_get_monster_data(monster_index);
	return monster ? get_object_data(monster->object_index) : nullptr;
}

void set_monster_object_flags(int16_t monster_index, uint32_t set, uint32_t clear)
{
	// Clearing comes last, so a bit named in both masks ends up off: flags 0001 with set 0110 and
	// clear 0010 give 0101.
	if (object_data *object = monster_object(monster_index)) object->flags = (object->flags | set) & ~clear;
}

// Returns the position within the set, not the monster index; NONE when the unit is not in it.
int16_t find_in_selection(const selection_data *selection, int16_t monster_index)
{
	for (int16_t i = 0; i < selection->count; ++i)
	{
		if (selection->monster_indexes[i] == monster_index) return i;
	}
	return NONE;
}

// Closes the gap and keeps the order: 4, 7, 9 without position 1 is 4, 9. Order matters because
// the inventory, the seed and the portrait's ties favour the first units. The position must be a
// valid one, as from find_in_selection.
void remove_from_selection(selection_data *selection, int16_t position)
{
	for (int16_t i = position; i + 1 < selection->count; ++i) selection->monster_indexes[i] = selection->monster_indexes[i + 1];
	--selection->count;
}

// Of the local team (any team in a replay).
bool monster_is_local_teams_or_replay(const monster_data *monster)
{
	// The test against NONE keeps an unowned unit from matching a local player who has no team.
	return game_is_replay() || (monster->owner_team_index != NONE && monster->owner_team_index == local_player_team_index);
}

// The artifact of an object held as an item, or none.
const artifact_definition *item_artifact(int16_t object_index)
{
	return projectile_artifact(item_projectile_type(object_index));
}

// An artifact recorded on the unit takes precedence over the one derived from the carried object.
// An empty hand has no flags and so passes the tests for items that cannot be put away.
uint32_t hand_artifact_flags(const monster_data *monster)
{
	if (monster->carrying_object_index == NONE) return 0;
	const artifact_definition *artifact = monster->artifact_index != NONE ? get_artifact_definition(monster->artifact_index)
																		: item_artifact(monster->carrying_object_index);
	return artifact ? artifact->flags : 0;
}

bool monster_holds_type(const monster_data *monster, int16_t type)
{
	// The second bound guards the fixed array in case the count is larger.
	for (int16_t i = 0; i < monster->held_object_count && i < MAXIMUM_HELD_OBJECTS_PER_MONSTER; ++i)
	{
		if (item_projectile_type(monster->held_object_indexes[i]) == type) return true;
	}
	return false;
}

bool monster_has_type_in_hand(const monster_data *monster, int16_t type)
{
	return monster->carrying_object_index != NONE
		&& item_projectile_type(monster->carrying_object_index) == type;
}

// A unit whose held items take part in the common inventory.
bool monster_carries_items(const monster_data *monster)
{
	// Needs both the definition's flag and at least one held item; other units neither offer
	// entries nor restrict the list.
	const monster_definition *definition = definition_of(monster);
	return definition && (definition->flags & _monster_carries_multiple_artifacts_flag) && monster->held_object_count > 0;
}

// Appends to a text cut to its buffer; false once the buffer is full.
bool append_text(char *buffer, int32_t size, int32_t *used, const char *text)
{
	bool whole = true;
	for (; *text; ++text)
	{
		// Keeps a byte for the terminator: a size of 4 takes "abc" whole, while "abcd" is cut to
		// "abc" and returns false.
		if (*used + 1 >= size)
		{
			whole = false;
			break;
		}
		buffer[(*used)++] = *text;
	}
	// Terminated on both paths, with used left at the terminator, where the next piece starts. The
	// size must be at least 1, which start_text checks.
	buffer[*used] = '\0';
	return whole;
}

// Empties the buffer first, so a text query that leaves early returns an empty string and not the
// caller's old contents.
bool start_text(char *buffer, int32_t size)
{
	if (!buffer || size <= 0) return false;
	buffer[0] = '\0';
	return true;
}

// The prompts and pop-ups of the modes are only shown: a data set without
// their lists starts its maps all the same, with no texts.
int16_t optional_string_list(tag subgroup)
{
	return tag_file_exists(make_tag("stli"), subgroup) ? string_list_tag_to_string_index(subgroup) : int16_t(NONE);
}

// Removes the marks but leaves the units in the set, and starts the countdown after which they may
// be marked again.
void hide_selection_marks(selection_global_data *selection)
{
	for (int16_t i = 0; i < selection->current_selection.count; ++i)
	{
		set_monster_object_flags(selection->current_selection.monster_indexes[i], 0, _object_is_selected_flag);
	}
	selection->ticks_until_reselection_after_command = TICKS_UNTIL_RESELECTION_AFTER_COMMAND;
}

} // namespace

// ---------------------------------------------------------------- life cycle

static void selection_monster_died(int16_t monster_index, uint16_t flags)
{
	// Passes the flags on, since they decide whether the unit also leaves the presets.
	remove_monster_index_from_all_selections(monster_index, flags);
}

void initialize_selection(void)
{
	// A second start-up keeps the record already allocated.
	if (!selection_globals_record.selection)
	{
		selection_globals_record.selection = static_cast<selection_global_data *>(new_pointer_z(sizeof(selection_global_data)));
		if (!selection_globals_record.selection)
		{
			// On failure the pointer stays null and the death callback is not registered; later
			// calls find no record and return.
			error_message(_error_out_of_memory, VAEL_HERE, "unable to allocate %d bytes for selection globals",
				int32_t(sizeof(selection_global_data)));
			return;
		}
	}
	initialize_formations();
	// Holds until a map starts; until then selection_is_set_up refuses and removals do nothing.
	selection_globals_record.selection->state = _selection_uninitialized;
	// A second start-up in one process keeps the one registration.
	static bool died_proc_registered = false;
	// The flag takes the result of the registration, so one that failed is tried again at the next
	// start-up.
	if (!died_proc_registered) died_proc_registered = register_monster_died_proc(selection_monster_died);
}

void initialize_selection_for_new_map(void)
{
	selection_global_data *selection = selection_record();
	// A map that was not disposed of is logged but still replaced, as long as the record exists.
	if (!selection || selection->state != _selection_uninitialized)
	{
		log_message(VAEL_HERE, "assert: %s", "selection_globals && selection_globals->state==_selection_uninitialized");
		if (!selection) return;
	}
	// Formations are set up before the default formation index is asked for below.
	initialize_formations_for_new_map();
	*selection = selection_global_data{};
	selection->state = _selection_idle;
	// Comes after the wipe, because it sets the mode to NONE, which means no mode is active.
	end_selection_mode();
	selection->formation_index = get_default_formation_index();
	selection->selection_modes_string_list_index = optional_string_list(SELECTION_MODES_STRING_LIST_TAG);
	selection->selection_popups_string_list_index = optional_string_list(SELECTION_POPUPS_STRING_LIST_TAG);
	selection->double_click_mode = NONE;
	selection->last_idle_time = 0;
	// Unit and object references start at none, never at unit 0.
	selection->sloppy_monster_index = NONE;
	selection->preset_selection_index = NONE;
	selection->old_target_command_target_index = NONE;
	selection->old_pick_up_command_target_object_index = NONE;
	selection->old_selected_monster_index = NONE;
	selection_globals_record.last_object_highlighted_index = NONE;
	selection_globals_record.last_object_highlighted_identifier = NONE;
	// Empty list, nothing in hand and no text list, so entries of the previous map cannot be
	// chosen.
	selection_globals_record.inventory = {{}, 0, NONE, NONE};
}

void dispose_selection_from_old_map(void)
{
	selection_global_data *selection = selection_record();
	// A second call does nothing. The record stays allocated, and its contents remain until the
	// next map wipes them.
	if (!selection || selection->state == _selection_uninitialized) return;
	dispose_formations_from_old_map();
	selection->state = _selection_uninitialized;
}

selection_global_data *get_selection_globals(void)
{
	// Null before start-up or when the allocation failed.
	return selection_record();
}

// Leaves the selection itself alone: it drops the mode, the stored path and the sprites that
// showed it.
void end_selection_mode(void)
{
	selection_global_data *selection = selection_record();
	if (!selection) return;
	remove_local_sprites(_remove_local_sprites_now);
	selection->waypoint_count = 0;
	selection->mode = NONE;
}

// ---------------------------------------------------------------- sets

int16_t adjust_monster_index_in_selection(selection_data *selection, int16_t monster_index, int16_t operation)
{
	// Returns the unit's position after an add, also when it was already in the set. A removal, a
	// refusal and an unknown operation return NONE, so NONE alone does not mean failure.
	selection_global_data *globals = selection_record();
	if (!selection || !globals) return NONE;
	// Compared by address: marks and waypoints follow only when the caller passes the record's own
	// current selection, not a copy or a preset.
	const bool current = selection == &globals->current_selection;
	const monster_data *monster = try_get_monster_data(monster_index);
	// Applies to adding alone. Removal works from the position, so a unit that no longer exists
	// can still be taken out. A replay accepts creatures and objects that a live game refuses.
	const bool may_add = monster && (game_is_replay() || monster_is_selectable(monster));
	const int16_t position = find_in_selection(selection, monster_index);

	int16_t result = NONE;
	bool added = false, removed = false, refused_full = false;
	auto add = [&] {
		// Adding a unit twice changes nothing and raises no flag, so the sets hold no duplicates
		// from this path.
		if (position != NONE)
		{
			result = position;
		}
		else if (may_add)
		{
			if (selection->count >= MAXIMUM_NUMBER_OF_SELECTED_MONSTERS)
			{
				// Remembered apart from added, because a refused add to a full set still drops the
				// waypoints below.
				refused_full = true;
			}
			else
			{
				// The old count is the new unit's position: with three units in the set it gets
				// position 3 and the count becomes 4.
				result = selection->count;
				selection->monster_indexes[selection->count++] = monster_index;
				added = true;
			}
		}
	};
	switch (operation)
	{
	case _adjust_selection_add:
		add();
		break;
	case _adjust_selection_subtract:
		if (position != NONE)
		{
			remove_from_selection(selection, position);
			removed = true;
		}
		break;
	case _adjust_selection_invert:
		if (position != NONE)
		{
			remove_from_selection(selection, position);
			removed = true;
		}
		else
		{
			// Reached when the unit was absent; add still refuses it if it is not selectable or
			// the set is full.
			add();
		}
		break;
	default:
		log_message(VAEL_HERE, "halt: %s", "unknown selection operation");
		break;
	}

	// Not set for an add that found the unit present, so the status bar is not redrawn for
	// nothing. selection_changed clears it for the current selection.
	if (added || removed) selection->flags |= _selection_is_dirty_flag;
	if (current)
	{
		// Does nothing if the unit has no object any more.
		if (added) set_monster_object_flags(monster_index, _object_is_selected_flag, 0);
		if (removed) set_monster_object_flags(monster_index, 0, _object_is_selected_flag);
		if (added || removed || refused_full)
		{
			// The stored path and its markers belonged to the old selection.
			globals->waypoint_count = 0;
			remove_local_sprites(_remove_local_sprites_now);
		}
	}
	return result;
}

int16_t add_monster_index_to_current_selection(int16_t monster_index)
{
	selection_global_data *selection = selection_record();
	return selection ? adjust_monster_index_in_selection(&selection->current_selection, monster_index, _adjust_selection_add) : int16_t(NONE);
}

int16_t find_monster_index_in_current_selection(int16_t monster_index)
{
	const selection_global_data *selection = selection_record();
	return selection ? find_in_selection(&selection->current_selection, monster_index) : int16_t(NONE);
}

// Removes the units one by one through the common path, so marks, waypoints and flags follow, then
// sweeps all monsters and ends the mode.
void select_nothing(void)
{
	if (!selection_is_set_up(VAEL_HERE)) return;
	selection_global_data *selection = selection_record();
	selection_data &current = selection->current_selection;
	while (current.count > 0)
	{
		// Taking the last one avoids shifting the rest. The index is read from the set itself, so
		// it is found and the loop comes to an end.
		adjust_monster_index_in_selection(&current, current.monster_indexes[current.count - 1], _adjust_selection_subtract);
	}
	// An assignment, not an or: it also drops flags such as not-controllable that belonged to the
	// old units.
	current.flags = _selection_is_dirty_flag;
	const uint32_t marks = _object_is_selected_flag | _object_is_attack_highlighted_flag | _object_is_mouseover_highlighted_flag;
	// Goes beyond the set, since the attack and mouse-over highlights may be on units that were
	// not selected.
	for (int16_t i = 0; i < get_monster_count(); ++i)
	{
		if (try_get_monster_data(i)) set_monster_object_flags(i, 0, marks);
	}
	selection_globals_record.last_object_highlighted_index = NONE;
	selection_globals_record.last_object_highlighted_identifier = NONE;
	end_selection_mode();
	selection->none_selected = true;
}

// Works as a switch: with three units found and two selected, all three become selected; with all
// three already selected, none remain. It does nothing in a replay.
void select_all(void)
{
	if (!selection_is_set_up(VAEL_HERE) || game_is_replay()) return;
	selection_global_data *selection = selection_record();

	// Every own unit of the whole last frame, as a band over the screen finds them.
	int16_t found[MAXIMUM_NUMBER_OF_SELECTED_MONSTERS];
	int16_t count = 0;
	if (const view_data *view = last_render_view())
	{
		pick_state state;
		// The rectangle is given as top, left, bottom, right, hence the height before the width.
		const rectangle2d screen = {0, 0, view->screen_height, view->screen_width};
		new_pick_by_rectangle_state(&state, &screen, _pick_objects_flag);
		// Ends when the array is full or the pick returns something other than an object.
		while (count < MAXIMUM_NUMBER_OF_SELECTED_MONSTERS && pick(&state) == uint32_t(_pick_objects_flag))
		{
			const object_data *object = get_object_data(state.object_index);
			if (!object || object->owner != _object_is_monster) continue;
			const int16_t monster_index = object->owner_index;
			const monster_data *monster = try_get_monster_data(monster_index);
			// Tests the owning player rather than the team, so a teammate's units are not taken.
			if (!monster || monster->owner_player_index != local_player_index || (monster->flags & _monster_ignores_user_commands_flag)
				|| !monster_is_selectable(monster))
			{
				continue;
			}
			bool duplicate = false;
			// An object may be reported more than once; a repeat would use up a place in the
			// limited array.
			for (int16_t i = 0; i < count && !duplicate; ++i) duplicate = found[i] == monster_index;
			if (!duplicate) found[count++] = monster_index;
		}
	}

	bool all_selected = true;
	// Must be worked out before select_nothing, which empties the set it compares with.
	for (int16_t i = 0; i < count && all_selected; ++i) all_selected = find_in_selection(&selection->current_selection, found[i]) != NONE;
	select_nothing();
	// With nothing found, the old selection is cleared all the same.
	if (count == 0 || all_selected) return;
	for (int16_t i = 0; i < count; ++i) add_monster_index_to_current_selection(found[i]);
}

// Finds a preset that contains all selected units. The search begins after the last match, so
// repeated calls move through several presets that fit. An empty or not controllable selection
// matches none.
int16_t match_current_selection_preset(bool sloppy)
{
	selection_global_data *selection = selection_record();
	if (!selection) return NONE;
	const selection_data &current = selection->current_selection;
	if (current.count == 0 || (current.flags & _selection_is_not_controllable_flag)) return NONE;

	int16_t hint = selection->preset_selection_match_hint;
	// An unusable hint becomes the last preset, so the search starts at preset 0.
	if (hint < 0 || hint >= NUMBER_OF_SELECTION_PRESETS) hint = NUMBER_OF_SELECTION_PRESETS - 1;
	for (int16_t step = 1; step <= NUMBER_OF_SELECTION_PRESETS; ++step)
	{
		// With a hint of 2 it tries 3, 4 and so on, wraps to 0, and comes to 2 itself last.
		const int16_t index = int16_t((hint + step) % NUMBER_OF_SELECTION_PRESETS);
		const selection_data &preset = selection->preset_selections[index];
		if (preset.count == 0) continue;
		// One selected unit outside the preset rules it out. For a sloppy match this is the whole
		// test, so part of a preset is enough.
		bool holds_all = true;
		for (int16_t i = 0; i < current.count && holds_all; ++i) holds_all = find_in_selection(&preset, current.monster_indexes[i]) != NONE;
		if (!holds_all) continue;
		if (!sloppy)
		{
			// The strict match counts the preset's units that can be commanded and are still on
			// the mesh. A preset of five with one gone from the mesh matches the other four,
			// provided they are all selected and controllable.
			int16_t commandable = 0;
			for (int16_t i = 0; i < preset.count; ++i)
			{
				const int16_t monster_index = preset.monster_indexes[i];
				const monster_data *monster = try_get_monster_data(monster_index);
				if (monster && (evaluate_monster(monster_index) & _evaluate_monster_controllable_flag)
					&& !(monster->flags & _monster_has_left_the_mesh_flag))
				{
					++commandable;
				}
			}
			if (commandable != current.count) continue;
		}
		// Stored for the next call, which then starts at the following preset.
		selection->preset_selection_match_hint = index;
		return index;
	}
	return NONE;
}

void set_preset_selection_by_identifiers(int16_t preset_index, int16_t count, const int16_t *monster_identifiers)
{
	selection_global_data *selection = selection_record();
	if (!selection) return;
	if (preset_index < 0 || preset_index >= NUMBER_OF_SELECTION_PRESETS)
	{
		log_message(VAEL_HERE, "assert: %s", "preset_selection_index>=0 && preset_selection_index<NUMBER_OF_SELECTION_PRESETS");
		return;
	}
	selection_data &preset = selection->preset_selections[preset_index];
	// The old contents go first, so a null list or a count of zero empties the preset.
	preset = selection_data{};
	if (!monster_identifiers || count <= 0) return;
	// Clamped before the conversion, because the local array below has room for no more.
	if (count > MAXIMUM_NUMBER_OF_SELECTED_MONSTERS) count = MAXIMUM_NUMBER_OF_SELECTED_MONSTERS;
	int16_t indexes[MAXIMUM_NUMBER_OF_SELECTED_MONSTERS];
	const int16_t found = monster_identifiers_to_monster_indexes(monster_identifiers, indexes, count);
	// Takes just the identifiers that were found, so the preset may be smaller than the list
	// given.
	for (int16_t i = 0; i < found && i < MAXIMUM_NUMBER_OF_SELECTED_MONSTERS; ++i) preset.monster_indexes[preset.count++] = indexes[i];
}

// Takes the unit out of the current selection and of the temporary sets and references tied to a
// gesture in progress, each under the condition that makes it meaningful. The presets are left to
// remove_monster_index_from_all_selections.
void remove_monster_index_from_current_selections(int16_t monster_index)
{
	selection_global_data *selection = selection_record();
	if (!selection || selection->state == _selection_uninitialized) return;

	if (find_in_selection(&selection->current_selection, monster_index) != NONE)
	{
		adjust_monster_index_in_selection(&selection->current_selection, monster_index, _adjust_selection_subtract);
		// When the last unit goes, the mode goes too; whisper and yell are the two that stay open
		// with nobody selected.
		if (selection->current_selection.count == 0 && selection->mode != _selection_mode_whisper && selection->mode != _selection_mode_yell)
		{
			end_selection_mode();
		}
	}
	// The saved set is in use while a band is being drawn, so the unit must not return from it
	// afterwards.
	if (selection->state == _selection_band)
	{
		adjust_monster_index_in_selection(&selection->saved_selection, monster_index, _adjust_selection_subtract);
	}
	if (selection->target_highlight_ticks > 0)
	{
		adjust_monster_index_in_selection(&selection->old_target_command_defender_selection, monster_index, _adjust_selection_subtract);
	}
	if (selection->sloppy_monster_index == monster_index) selection->sloppy_monster_index = NONE;
	// A pending double click on this unit is cancelled, so a second click cannot act on an index
	// that no longer stands for it.
	if (selection->double_click_mode == _selection_double_click_select_like_units && selection->old_selected_monster_index == monster_index)
	{
		selection->double_click_mode = NONE;
	}
	if (selection->double_click_mode == _selection_double_click_close_on_target)
	{
		// Losing an attacker just shrinks the group; losing the target below cancels the double
		// click.
		adjust_monster_index_in_selection(&selection->old_target_command_attacker_selection, monster_index, _adjust_selection_subtract);
		if (selection->old_target_command_target_index == monster_index) selection->double_click_mode = NONE;
	}
}

// The current sets lose the unit in any case; the presets lose it only when the flags ask for it,
// so a unit can leave play and keep its place in a preset.
void remove_monster_index_from_all_selections(int16_t monster_index, uint16_t died_flags)
{
	remove_monster_index_from_current_selections(monster_index);
	selection_global_data *selection = selection_record();
	if (!selection || selection->state == _selection_uninitialized || !(died_flags & _monster_died_clear_presets_flag)) return;
	for (selection_data &preset : selection->preset_selections)
	{
		// Works for a unit that is already gone, since subtracting needs its position and not its
		// data.
		adjust_monster_index_in_selection(&preset, monster_index, _adjust_selection_subtract);
	}
}

void selection_detach_command(int16_t new_owner_player_index)
{
	if (!selection_is_set_up(VAEL_HERE)) return;
	selection_global_data *selection = selection_record();
	// NONE asks for a teammate to be looked up; any other value is used as given.
	if (new_owner_player_index == NONE)
	{
		// The other player of the local team who is still in the game.
		for (int16_t player_index = 0; player_index < get_number_of_players(); ++player_index)
		{
			const player_data *player = get_player_data(player_index);
			if (!player || player_index == local_player_index || player->team_index == NONE || player->team_index != local_player_team_index
				|| (player->flags & _player_has_been_dropped_flag))
			{
				continue;
			}
			// Expects a single teammate. With more, it logs and goes on, and the last one found
			// receives the units.
			if (new_owner_player_index != NONE) log_message(VAEL_HERE, "assert: %s", "new_owner_player_index==NONE");
			new_owner_player_index = player_index;
		}
		// Nobody to give the units to: there is no order to send.
		if (new_owner_player_index == NONE) return;
	}
	selection_data &current = selection->current_selection;
	if (current.count == 0 || (current.flags & _selection_is_not_controllable_flag)) return;

	const command_detach_data data = {0, new_owner_player_index};
	// Sent before the selection is cleared, since the command reads its units from that same
	// array.
	handle_detach_command(NONE, &data, current.count, current.monster_indexes);
	end_selection_mode();
	// Units given away must leave the selection; when the receiver is the local player they stay
	// selected and just lose their marks.
	if (new_owner_player_index != local_player_index) select_nothing();
	// After select_nothing the set is empty, so this merely starts the reselection countdown.
	hide_selection_marks(selection);
}

int16_t get_current_selection_count(void)
{
	if (!selection_is_set_up(VAEL_HERE)) return 0;
	return selection_record()->current_selection.count;
}

int16_t get_current_selection_index(int16_t index)
{
	if (!selection_is_set_up(VAEL_HERE)) return NONE;
	const selection_data &current = selection_record()->current_selection;
	// A bad index is logged and gives NONE instead of reading beyond the units in use.
	if (index < 0 || index >= current.count)
	{
		log_message(VAEL_HERE, "assert: %s", "index<selection_globals->current_selection.count");
		return NONE;
	}
	return current.monster_indexes[index];
}

// ---------------------------------------------------------------- inventory

void build_selection_inventory(int16_t mode)
{
	// Lists the item types that all participating units hold, in the slot order of the first unit.
	// It is cleared at the start, so each early return below means an empty list, not the previous
	// one.
	selection_inventory_data &inventory = selection_globals_record.inventory;
	inventory = {{}, 0, NONE, NONE};
	for (int16_t &type : inventory.projectile_type) type = NONE;
	const selection_global_data *selection = selection_record();
	if (!selection) return;
	const selection_data &current = selection->current_selection;

	const monster_data *reference = nullptr;
	int16_t reference_position = 0;
	// The step after the hit still runs, so the position ends one past the reference: found at 0,
	// it leaves 1, where the loop over the other units begins.
	for (; reference_position < current.count && !reference; ++reference_position)
	{
		reference = try_get_monster_data(current.monster_indexes[reference_position]);
	}
	if (!reference) return;
	const monster_definition *definition = definition_of(reference);
	// More than two strings are required because get_selection_inventory_string reads number 2,
	// the third.
	if (definition && count_strings_in_list(definition->spelling_string_list_index) > 2)
	{
		inventory.inventory_none_string_list_index = definition->spelling_string_list_index;
	}
	// The first unit found decides: if it carries no items, the list stays empty even when others
	// do.
	if (!monster_carries_items(reference)) return;

	const bool dropping = mode == _selection_mode_inventory_drop;
	const uint32_t reference_hand = hand_artifact_flags(reference);
	// Choosing another item means putting the present one away, so an item that cannot be
	// holstered leaves nothing to choose.
	if (!dropping && (reference_hand & _artifact_cannot_be_holstered_flag)) return;
	if (dropping && (reference_hand & _artifact_cannot_be_discarded_flag)) return;

	// The other units that take part; one that cannot let go of its hand
	// leaves nothing to choose.
	const monster_data *others[MAXIMUM_NUMBER_OF_SELECTED_MONSTERS];
	int16_t other_count = 0;
	for (int16_t i = reference_position; i < current.count; ++i)
	{
		const monster_data *monster = try_get_monster_data(current.monster_indexes[i]);
		// Units without items are passed over, so they do not empty the list for the rest.
		if (!monster || !monster_carries_items(monster)) continue;
		const uint32_t hand = hand_artifact_flags(monster);
		// A drop asks more of these units: what they hold must be free of both flags, not just the
		// one for holstering.
		const uint32_t stuck = dropping ? (_artifact_cannot_be_discarded_flag | _artifact_cannot_be_holstered_flag) : _artifact_cannot_be_holstered_flag;
		if (hand & stuck) return;
		others[other_count++] = monster;
	}

	for (int16_t slot = 0; slot < reference->held_object_count && slot < MAXIMUM_HELD_OBJECTS_PER_MONSTER; ++slot)
	{
		if (inventory.count >= MAXIMUM_SELECTION_INVENTORY_ENTRIES) break;
		const int16_t object_index = reference->held_object_indexes[slot];
		const int16_t type = item_projectile_type(object_index);
		if (type == NONE) continue;
		if (dropping)
		{
			const artifact_definition *artifact = item_artifact(object_index);
			// The first unit's own items that cannot be discarded are not offered for a drop.
			if (artifact && (artifact->flags & _artifact_cannot_be_discarded_flag)) continue;
		}
		// Compares objects, not types, so of two items of one type in the first unit just the one
		// in its hand can count as selected.
		bool common = true, in_every_hand = object_index == reference->carrying_object_index;
		for (int16_t i = 0; i < other_count && common; ++i)
		{
			common = monster_holds_type(others[i], type);
			in_every_hand = in_every_hand && monster_has_type_in_hand(others[i], type);
		}
		if (!common) continue;
		// The count is the index this entry is about to get. If the first unit holds types 5 and 8
		// and another holds 8 and 9, both with 8 in hand, the list is 8 alone and selected is 0.
		if (in_every_hand) inventory.selected = inventory.count;
		// Two slots of one type give two entries; get_selection_inventory_real_index folds them
		// for display.
		inventory.projectile_type[inventory.count++] = type;
	}
}

int16_t get_selection_inventory_count(void)
{
	return selection_globals_record.inventory.count;
}

int16_t get_selection_inventory_selected(void)
{
	// NONE when no listed item is in the hands of all participating units.
	return selection_globals_record.inventory.selected;
}

const char *get_selection_inventory_string(int16_t index)
{
	const selection_inventory_data &inventory = selection_globals_record.inventory;
	if (index == NONE)
	{
		// Uses the unit's own wording where the build found a long enough list.
		const char *none = inventory.inventory_none_string_list_index != NONE
			? get_string_from_list(inventory.inventory_none_string_list_index, 2)
			: nullptr;
		return none ? none : NONE_INVENTORY_STRING;
	}
	if (index < 0 || index >= inventory.count) return nullptr;
	// An entry whose type has no artifact, or whose artifact has no ability list, gives null, so
	// callers need to test for it.
	const artifact_definition *artifact = projectile_artifact(inventory.projectile_type[index]);
	if (!artifact || artifact->special_ability_string_list_index == NONE) return nullptr;
	return get_string_from_list(artifact->special_ability_string_list_index, 0);
}

const projectile_definition *get_selection_inventory_projectile(int16_t index)
{
	const selection_inventory_data &inventory = selection_globals_record.inventory;
	return index >= 0 && index < inventory.count ? get_projectile_definition(inventory.projectile_type[index]) : nullptr;
}

// Entries repeating a type already shown are not shown.
int16_t get_selection_inventory_real_index(int16_t shown_index)
{
	// Turns a row on screen into an entry of the list. For types 5, 5, 8 row 0 is entry 0, row 1
	// is entry 2, and row 2 gives the count 3, meaning out of range. Asking with NONE returns the
	// number of rows, here 2.
	const selection_inventory_data &inventory = selection_globals_record.inventory;
	int16_t shown = 0;
	for (int16_t i = 0; i < inventory.count; ++i)
	{
		bool repeated = false;
		for (int16_t j = 0; j < i && !repeated; ++j) repeated = inventory.projectile_type[j] == inventory.projectile_type[i];
		if (repeated) continue;
		if (shown == shown_index) return i;
		++shown;
	}
	return shown_index == NONE ? shown : inventory.count;
}

const selection_inventory_data *get_selection_inventory_types(void)
{
	// Rebuilds for choosing, which replaces a list built for a drop; a caller holding the earlier
	// result sees it change.
	build_selection_inventory(_selection_mode_inventory);
	return selection_globals_record.inventory.count ? &selection_globals_record.inventory : nullptr;
}

// Acts on the inventory as last built, so the list must have been built for the same selection and
// the same mode as the row the player saw.
void set_selection_inventory(int16_t shown_index, bool drop)
{
	selection_global_data *selection = selection_record();
	if (!selection) return;
	const selection_inventory_data &inventory = selection_globals_record.inventory;
	// Both fields stay NONE for the empty hand, which names no item.
	command_inventory_data data = {NONE, NONE};
	if (shown_index != SELECTION_INVENTORY_EMPTY_HAND)
	{
		const int16_t real_index = get_selection_inventory_real_index(shown_index);
		// The lookup returns the entry count for a row that does not exist, and this is where it
		// is caught.
		if (real_index < 0 || real_index >= inventory.count) return;
		data.type = inventory.projectile_type[real_index];
		data.number = real_index;
	}
	const selection_data &current = selection->current_selection;
	if (!drop)
	{
		handle_inventory_command(NONE, &data, current.count, current.monster_indexes);
		return;
	}
	if (data.type != NONE)
	{
		const artifact_definition *artifact = projectile_artifact(data.type);
		// Tested again here, because the last list may have been built for choosing, which does
		// not leave such items out.
		if (artifact && (artifact->flags & _artifact_cannot_be_discarded_flag)) return;
	}
	handle_inventory_drop_command(NONE, &data, current.count, current.monster_indexes);
}

// ---------------------------------------------------------------- status-bar queries

static const monster_data *single_selected_monster(int16_t *monster_index = nullptr)
{
	const selection_global_data *selection = selection_record();
	if (!selection || selection->current_selection.count != 1) return nullptr;
	// Written before the unit is looked up, so the index may be set although the result is null.
	// Callers have to go by the returned pointer.
	if (monster_index) *monster_index = selection->current_selection.monster_indexes[0];
	return try_get_monster_data(selection->current_selection.monster_indexes[0]);
}

// Reading resets: it clears the set's dirty flag and the units' display flags, so a second call
// straight after returns false. Two independent pollers would take changes from each other.
bool selection_changed(void)
{
	selection_global_data *selection = selection_record();
	if (!selection) return false;
	selection_data &current = selection->current_selection;
	bool changed = (current.flags & _selection_is_dirty_flag) != 0;
	current.flags &= ~uint16_t(_selection_is_dirty_flag);
	for (int16_t i = 0; i < current.count; ++i)
	{
		// Does not stop at the first change, since the flags of all selected units have to be
		// cleared.
		if (monster_data *monster = try_get_monster_data(current.monster_indexes[i]))
		{
			if (monster->display_dirty_flags) changed = true;
			monster->display_dirty_flags = 0;
		}
	}
	return changed;
}

// One unit gives a flavour text; several give their names, as in "A, B, C.". A result cut by the
// buffer has no final period.
void get_selection_description_string(char *buffer, int16_t length)
{
	if (!start_text(buffer, length)) return;
	const selection_global_data *selection = selection_record();
	if (!selection) return;
	const selection_data &current = selection->current_selection;
	int32_t used = 0;
	if (current.count == 1)
	{
		const monster_data *monster = try_get_monster_data(current.monster_indexes[0]);
		const monster_definition *definition = definition_of(monster);
		if (!definition) return;
		const int16_t list = definition->flavor_string_list_index;
		const int32_t strings = list == NONE ? 0 : count_strings_in_list(list);
		if (strings <= 0) return; // an empty list has nothing to choose from
		// Wraps the unit's fixed number into the list, so the same unit keeps the same text: 7
		// with 3 strings gives 1. In C++ the remainder of -1 is -1, which the next line turns into
		// 2.
		int32_t choice = monster->original_name_string_index % strings;
		if (choice < 0) choice += strings;
		if (const char *flavor = get_string_from_list(list, choice)) append_text(buffer, length, &used, flavor);
		return;
	}
	bool first = true;
	for (int16_t i = 0; i < current.count; ++i)
	{
		const char *name = try_get_monster_data(current.monster_indexes[i]) ? get_monster_name(current.monster_indexes[i]) : nullptr;
		// Skipped before the separator is written, so unnamed units leave no stray commas.
		if (!name || !*name) continue;
		if (!first && !append_text(buffer, length, &used, ", ")) return;
		if (!append_text(buffer, length, &used, name)) return;
		first = false;
	}
	// Only when a name was written, so a group without names gives an empty text and not a lone
	// period.
	if (!first) append_text(buffer, length, &used, ".");
}

// Picks the unit most like the rest and returns its head-shot sequence and colors. On false the
// outputs are not touched; any output pointer may be null.
bool get_selection_portrait(int16_t *collection_index, int16_t *sequence_index, const rgb_color **colors)
{
	const selection_global_data *selection = selection_record();
	if (!selection || selection->current_selection.count == 0) return false;
	const selection_data &current = selection->current_selection;

	// The unit whose kind is most represented: its unit type and its monster type count.
	const monster_data *best = nullptr;
	// Starts below any possible score, so the first unit that still exists is taken.
	int32_t best_score = -1;
	for (int16_t i = 0; i < current.count; ++i)
	{
		const monster_data *monster = try_get_monster_data(current.monster_indexes[i]);
		if (!monster) continue;
		int32_t score = 0;
		for (int16_t j = 0; j < current.count; ++j)
		{
			const monster_data *other = try_get_monster_data(current.monster_indexes[j]);
			if (!other) continue;
			// Three units of one monster type, two of them sharing a unit type, score 2 + 3 = 5
			// for each of the pair and 1 + 3 = 4 for the other.
			if (other->unit_type == monster->unit_type) ++score;
			if (other->type == monster->type) ++score;
		}
		// Strictly greater, so on a tie the unit selected earlier wins.
		if (score > best_score)
		{
			best_score = score;
			best = monster;
		}
	}
	if (!best) return false;
	const unit_definition *unit = get_unit_definition(best->unit_type);
	const monster_definition *definition = definition_of(best);
	const collection_reference *reference = unit ? get_collection_reference(unit->collection_reference_index) : nullptr;
	if (!definition || !reference) return false;

	// Colors are matched for a single unit alone, by finding its object's color table in the
	// reference; a group, or no match, uses permutation 0.
	int16_t permutation = 0;
	if (current.count == 1)
	{
		if (const object_data *object = get_object_data(best->object_index))
		{
			for (int16_t p = 0; p < reference->number_of_permutations && p < MAXIMUM_PERMUTATIONS_PER_COLLECTION_REFERENCE; ++p)
			{
				if (reference->color_table_indexes[p] == object->color_table_index)
				{
					permutation = p;
					break;
				}
			}
		}
	}
	if (collection_index) *collection_index = reference->collection_index;
	if (sequence_index) *sequence_index = definition->sequence_indexes[_monster_sequence_head_shots];
	if (colors) *colors = reference->colors[permutation];
	return true;
}

void get_selection_experience(int16_t *experience, int16_t *battles_survived, int16_t *allegiance)
{
	// These values are returned unless exactly one existing unit is selected.
	int16_t e = 0, b = 0, a = NONE;
	if (const monster_data *monster = single_selected_monster())
	{
		e = monster->experience;
		b = monster->battles_survived;
		if (const monster_definition *definition = definition_of(monster)) a = definition->monster_allegiance;
	}
	if (experience) *experience = e;
	if (battles_survived) *battles_survived = b;
	if (allegiance) *allegiance = a;
}

// One unit gives its kind in parentheses, with the owner's name where that tells something;
// several give a count for each kind, such as "3 x, 2 y".
void get_selection_type_string(char *buffer, int16_t maximum_characters)
{
	if (!start_text(buffer, maximum_characters)) return;
	const selection_global_data *selection = selection_record();
	if (!selection) return;
	const selection_data &current = selection->current_selection;
	int32_t used = 0;

	if (current.count == 1)
	{
		const monster_data *monster = try_get_monster_data(current.monster_indexes[0]);
		if (!monster) return;
		// A unit that changed form shows the kind it was made as.
		int16_t type = monster->type;
		const monster_definition *now = get_monster_definition(monster->type), *made = get_monster_definition(monster->orig_type);
		// Compares collections rather than types, so a change of type within the same collection
		// shows the present kind.
		if (now && made && now->collection_index != made->collection_index) type = monster->orig_type;
		const char *spelling = get_monster_spelling(type, 1);
		append_text(buffer, maximum_characters, &used, "(");
		append_text(buffer, maximum_characters, &used, spelling ? spelling : "");
		append_text(buffer, maximum_characters, &used, ")");

		const bool live = game && game->type != _game_type_replay;
		const bool replay_of_local_game = game_is_replay() && get_replay_game_type() == _game_type_local;
		// In a live game, or in a replay of a local one, the player's own units go without an
		// owner's name.
		const bool locals = monster->owner_player_index != NONE && monster->owner_player_index == local_player_index && (live || replay_of_local_game);
		const bool cooperative_team = game && (game->option_flags & _game_option_cooperative_flag)
			&& (monster->owner_team_index == 1 || monster->owner_team_index == 2);
		// The name is also left out for units that ignore commands, for the two cooperative teams
		// tested above and for units without an owner.
		if (!locals && !(monster->flags & _monster_ignores_user_commands_flag) && !cooperative_team && monster->owner_player_index != NONE)
		{
			if (const player_data *owner = get_player_data(monster->owner_player_index))
			{
				append_text(buffer, maximum_characters, &used, " ");
				char name[MAXIMUM_PLAYER_NAME_LENGTH + 1];
				// The copy is bounded and terminated, so the name added is at most
				// MAXIMUM_PLAYER_NAME_LENGTH characters.
				strlcpy(name, owner->appearance.name, sizeof(name));
				append_text(buffer, maximum_characters, &used, name);
			}
		}
		return;
	}

	bool first = true;
	definition_globals *definitions = get_monster_definitions();
	const int16_t type_count = definitions && definitions->count > 0 ? definitions->count : 0;
	// Goes by type number, so the kinds appear in definition order and not in the order of
	// selection.
	for (int16_t type = 0; type < type_count; ++type)
	{
		int16_t units = 0;
		for (int16_t i = 0; i < current.count; ++i)
		{
			const monster_data *monster = try_get_monster_data(current.monster_indexes[i]);
			if (monster && monster->type == type) ++units;
		}
		if (!units) continue;
		char part[96];
		const char *spelling = get_monster_spelling(type, units);
		if (current.count > 1)
			snprintf(part, sizeof(part), "%s%d %s", first ? "" : ", ", units, spelling ? spelling : "");
		else
			snprintf(part, sizeof(part), "%s%s", first ? "" : ", ", spelling ? spelling : "");
		// Parts are added whole or not at all. With a maximum of 20, 15 used and a part of 6, 22
		// bytes would be needed, so the text ends in dots, which take 19.
		if (used + int32_t(strlen(part)) + 1 > maximum_characters)
		{
			if (used + 3 + 1 <= maximum_characters) append_text(buffer, maximum_characters, &used, "...");
			return;
		}
		append_text(buffer, maximum_characters, &used, part);
		first = false;
	}
}

// Comes from the first unit's original name number, so it stays the same while that unit remains
// first; NONE for an empty set or a unit that is gone.
int16_t get_selection_random_seed(void)
{
	const selection_global_data *selection = selection_record();
	if (!selection || selection->current_selection.count == 0) return NONE;
	const monster_data *monster = try_get_monster_data(selection->current_selection.monster_indexes[0]);
	return monster ? monster->original_name_string_index : int16_t(NONE);
}

void get_selection_ammunition(int16_t *count, int16_t *collection_index, int16_t *sequence_index, int16_t *color_table_index)
{
	int16_t c = 0, collection = NONE, sequence = NONE, color_table = NONE;
	const monster_data *monster = single_selected_monster();
	const monster_definition *definition = definition_of(monster);
	// Outside a replay, units of other teams report a count of 0 and no icon, the same as a unit
	// that has no ammunition.
	if (definition && definition->ammunition_projectile_type != NONE && monster_is_local_teams_or_replay(monster))
	{
		if (const object_data *object = get_object_data(monster->object_index))
		{
			c = monster->ammunition_count;
			// The icon comes from the unit's own collection and colors, so the three values belong
			// together and are set together.
			collection = object->shape_collection_index;
			color_table = object->color_table_index;
			sequence = definition->sequence_indexes[_monster_sequence_ammunition_icon];
		}
	}
	if (count) *count = c;
	if (collection_index) *collection_index = collection;
	if (sequence_index) *sequence_index = sequence;
	if (color_table_index) *color_table_index = color_table;
}

void get_selection_item(int16_t *collection_index, int16_t *sequence_index, int16_t *color_table_index, int16_t *count)
{
	int16_t collection = NONE, sequence = NONE, color_table = NONE, c = 0;
	int16_t monster_index = NONE;
	const monster_data *monster = single_selected_monster(&monster_index);
	const monster_definition *definition = definition_of(monster);
	// In a live game the item is shown for the local team's units alone; otherwise the outputs
	// keep NONE and a count of 0.
	if (definition && monster->carrying_object_index != NONE && monster_is_local_teams_or_replay(monster))
	{
		const artifact_definition *artifact = monster->artifact_index == NONE ? nullptr : get_artifact_definition(monster->artifact_index);
		if (!artifact)
		{
			// An item without an artifact shows as the unit's ammunition.
			if (const object_data *object = get_object_data(monster->object_index))
			{
				collection = object->shape_collection_index;
				color_table = object->color_table_index;
				sequence = definition->sequence_indexes[_monster_sequence_ammunition_icon];
			}
		}
		else if (artifact->collection_index != NONE && artifact->sequence_indexes[0] != NONE)
		{
			// An artifact brings its own collection; its color table is left at NONE.
			collection = artifact->collection_index;
			sequence = artifact->sequence_indexes[0];
			const int32_t charges = get_monster_services()->get_monster_artifact_charges(monster_index);
			if (artifact->flags & _artifact_display_charges_as_percent_flag)
			{
				const int32_t initial = int32_t(artifact->initial_charges_lower_bound) + artifact->initial_charges_delta;
				// A percentage is returned negative to tell it from a plain count: 3 charges of an
				// initial 12 give -25. An initial value of zero or less gives 0 and avoids the
				// division.
				c = int16_t(initial > 0 ? -(charges * 100 / initial) : 0);
			}
			else if (artifact->flags & _artifact_has_timed_expiry_flag)
			{
				// A timed artifact shows whole seconds left, rounded down, in place of its
				// charges.
				c = int16_t(monster->artifact_timer / TICKS_PER_SECOND);
			}
			else
			{
				c = int16_t(charges);
			}
		}
	}
	if (collection_index) *collection_index = collection;
	if (sequence_index) *sequence_index = sequence;
	if (color_table_index) *color_table_index = color_table;
	if (count) *count = c;
}

void get_selection_name_string(char *buffer, int16_t maximum_characters)
{
	if (!start_text(buffer, maximum_characters)) return;
	int16_t monster_index = NONE;
	// Anything but one existing unit leaves the text empty.
	if (!single_selected_monster(&monster_index)) return;
	int32_t used = 0;
	if (const char *name = get_monster_name(monster_index)) append_text(buffer, maximum_characters, &used, name);
}

// ---------------------------------------------------------------- the camera and the interface

void point_observer_at_current_selection(void)
{
	const selection_global_data *selection = selection_record();
	if (!selection) return;
	const selection_data &current = selection->current_selection;
	// Summed in 64 bits, since a few 32-bit coordinates could overflow a 32-bit total. Units at x
	// 100 and 300 put the camera at 200.
	int64_t x = 0, y = 0;
	int32_t count = 0;
	for (int16_t i = 0; i < current.count; ++i)
	{
		if (const object_data *object = monster_object(current.monster_indexes[i]))
		{
			x += object->location.position.x;
			y += object->location.position.y;
			++count;
		}
	}
	// With no unit on the map the camera stays put, and the division below has no zero divisor.
	if (!count) return;
	observer_location location;
	// The present location is read first so that the rest of it survives; just the position is
	// replaced.
	get_observer_location(&location);
	location.position = {int32_t(x / count), int32_t(y / count)};
	set_observer_location(&location);
}

void draw_arrows_for_selected_monsters(const view_data *view, angle theta)
{
	const selection_global_data *selection = selection_record();
	if (!selection) return;
	const selection_data &current = selection->current_selection;
	for (int16_t i = 0; i < current.count; ++i)
	{
		// All arrows share the one angle given, whatever way the units face now.
		if (const object_data *object = monster_object(current.monster_indexes[i])) draw_facing_arrow(view, &object->location.position, theta);
	}
}

bool get_band_selection_bounds(rectangle2d *bounds)
{
	const selection_global_data *selection = selection_record();
	// The bounds mean something only while a band is being drawn; otherwise they are not touched.
	if (!selection || selection->state != _selection_band) return false;
	if (bounds) *bounds = selection->band_selection_bounds;
	return true;
}

// Gives the line from where the press began to where the pointer is now. It returns false, with
// the outputs untouched, outside a gesture or when the press was on the overhead map.
bool get_gesture_vector(bool *turn_in_place, world_point3d *p0, world_point3d *p1)
{
	const selection_global_data *selection = selection_record();
	if (!selection || selection->state != _selection_gesture || selection->first_click_was_overhead_map_click) return false;
	const pick_state &press = selection->original_pick;
	world_point3d start;
	bool turn;
	// A press on an object means turning in place, with the line starting at that object as it
	// stands now; a press elsewhere starts at the ground point that was hit.
	if (press.return_flags == uint32_t(_pick_objects_flag))
	{
		const object_data *object = get_object_data(press.object_index);
		if (!object) return false;
		turn = true;
		start = object->location.position;
	}
	else
	{
		turn = false;
		const world_point2d ground = press.mesh_location;
		world_distance z = get_mesh_height(&ground, _mesh_height_surface);
		// The marker for a cell that is not rendered is no real height, so the line starts at 0
		// there.
		if (z == NONRENDERED_CELL_HEIGHT) z = 0;
		start = {ground.x, ground.y, z};
	}

	// If the pointer meets neither ground nor model, the end stays at the start and the line has
	// no length.
	world_point3d end = start;
	if (const view_data *view = last_render_view())
	{
		point2d pointer = selection->last_action.pointer;
		// The pointer may lie outside the view; on a width of 640 an x of 700 becomes 639, the
		// last column.
		if (pointer.x < 0) pointer.x = 0;
		if (pointer.y < 0) pointer.y = 0;
		if (pointer.x > view->screen_width - 1) pointer.x = int16_t(view->screen_width - 1);
		if (pointer.y > view->screen_height - 1) pointer.y = int16_t(view->screen_height - 1);
		pick_state state;
		new_pick_by_point_state(&state, &pointer, _pick_mesh_triangles_flag | _pick_model_triangles_flag);
		switch (pick(&state))
		{
		case _pick_mesh_triangles_flag:
			end.x = state.mesh_location.x;
			end.y = state.mesh_location.y;
			break;
		case _pick_model_triangles_flag:
			end.x = state.model_location.x;
			end.y = state.model_location.y;
			break;
		default:
			break;
		}
	}
	// Both ends get the same height, so the line is level and shows direction, not slope.
	end.z = start.z;
	if (turn_in_place) *turn_in_place = turn;
	if (p0) *p0 = start;
	if (p1) *p1 = end;
	return true;
}

void get_last_action_pointer(int16_t *x, int16_t *y)
{
	const selection_global_data *selection = selection_record();
	// Gives 0, 0 when there is no record yet.
	const point2d pointer = selection ? selection->last_action.pointer : point2d{0, 0};
	if (x) *x = pointer.x;
	if (y) *y = pointer.y;
}

void hide_selection_marks_after_command(void)
{
	if (selection_global_data *selection = selection_record()) hide_selection_marks(selection);
}

void set_selected_monster_object_flags(int16_t monster_index, uint32_t set, uint32_t clear)
{
	// Makes the file's own helper available outside it, with the same rule that a bit in both
	// masks ends up cleared.
	set_monster_object_flags(monster_index, set, clear);
}
