// unit_control_handler: the map's direct changes of units ('ctrl'): units
// brought onto the map or taken off, objects handed over, control and
// targeting flags, holding, health, mana, ammunition, experience, names,
// carried items, heights, transparency, overhead text, owners, deaths and
// deletions, in 29 fixed steps, each acting on every subject unit in list
// order when its parameter is present. Always succeeds.
//
// A byte parameter (element 0 of a flag parameter) is on when non-zero, off
// when 0, unchanged when absent. The 8- and 16-bit sums and the low-byte
// stores are unsigned arithmetic; products that could pass 32 bits are taken
// in 64 and stored at their fields' widths. The reinforcement sound and the
// overhead text are local (the text's index is never hashed): nothing of
// them reaches the lock step.
#include <algorithm>

#include "damage.h"
#include "definitions.h"
#include "fonts.h"
#include "game.h"
#include "markers.h"
#include "mesh.h"
#include "monster_items.h"
#include "monster_orders.h"
#include "monsters.h"
#include "new_game.h"
#include "objects.h"
#include "players.h"
#include "projectiles.h"
#include "selection.h"
#include "services_shell.h"
#include "services_sound.h"
#include "statistics.h"
#include "string_lists.h"
#include "unit_definitions.h"

#include "map_action_debug.h"
#include "map_action_handler_support.h"
#include "map_action_handlers.h"
#include "map_action_scheduler.h"

#include "lockstep.h"

namespace {

// The parameter type accepts exactly four characters and the terminator, so a field name of the
// wrong length does not compile.
constexpr uint32_t field(const char (&text)[5])
{
	return make_tag(text);
}

constexpr int32_t ORIGINAL_VERSION = 1300; // "above 1300"
// This and the other limits up to DROP_VERSION are compared with "above", so a game at exactly
// that version keeps the older behaviour: 'fade' counts for entrances from 1511, not 1510.
constexpr int32_t FADE_ENTRANCE_VERSION = 1510;
constexpr int32_t STATISTICS_VERSION = 1510;
constexpr int32_t CONTROL_CHANGE_VERSION = 1600;
constexpr int32_t DROP_VERSION = 1600;
constexpr int32_t OWN_ARTIFACT_SWITCH_VERSION = 1710; // from it
constexpr int16_t DEFAULT_OVERHEAD_TEXT_TIMER = 300;
// Asks switch_projectiles to leave the unit carrying nothing, instead of naming a kind to look
// for.
constexpr uint32_t NULL_PROJECTILE = make_tag("null");

// Absent has to stay apart from off: an absent parameter leaves a unit's bits alone, while off
// clears them.
enum byte_setting
{
	_absent,
	_off,
	_on
};

byte_setting byte_parameter(int16_t action_index, uint32_t name)
{
	uint8_t value;
	// `value` is read only after the lookup succeeds, so an absent parameter never exposes an
	// unset byte.
	if (!get_indexed_byte_parameter(action_index, name, _parameter_flag, &value, 0)) return _absent;
	return value ? _on : _off;
}

// A mask pair: bits to set and bits to clear, the later setting winning.
struct flag_masks
{
	uint32_t set = 0, clear = 0;
	// Moving the bits from one mask to the other keeps the two disjoint, which is how the later of
	// two settings wins. An absent setting changes neither mask.
	void apply(byte_setting setting, uint32_t bits)
	{
		if (setting == _on) set |= bits, clear &= ~bits;
		else if (setting == _off) clear |= bits, set &= ~bits;
	}
	// Bits in neither mask pass through. With set 1 and clear 4, a value of 6 becomes 3: bit 4
	// goes, bit 2 stays, bit 1 is added.
	uint32_t of(uint32_t value) const { return (value & ~clear) | set; }
};

// The entrance or exit type of 'moen', 'krel', 'tain' and 'fade' (the later wins); -1 none.
int16_t effect_type(int16_t action_index, bool fade_counts)
{
	int16_t type = NONE;
	if (map_action_flag(action_index, field("moen"))) type = 0;
	if (map_action_flag(action_index, field("krel"))) type = 1;
	if (map_action_flag(action_index, field("tain"))) type = 2;
	// Tested last, so 'fade' beats the other three where it counts: 'moen' with 'fade' gives 3, or
	// 0 when `fade_counts` is false.
	if (fade_counts && map_action_flag(action_index, field("fade"))) type = 3;
	return type;
}

// Passes null through, so a caller can look up unit and object in one expression and test once.
object_data *object_of(const monster_data *monster)
{
	return monster ? get_object_data(monster->object_index) : nullptr;
}

int16_t held_position(const monster_data *monster, int16_t object_index)
{
	// Bounded by the array size as well as by the count, so a count above the capacity cannot read
	// past the array.
	for (int16_t n = 0; n < monster->held_object_count && n < MAXIMUM_HELD_OBJECTS_PER_MONSTER; ++n)
	{
		if (monster->held_object_indexes[n] == object_index) return n;
	}
	return NONE;
}

// Call it after the new flags are stored, passing the flags from before the change. The exclusive
// or leaves only the bits that differ, so setting a flag that was already set reports nothing.
void report_control_change(int16_t monster_index, uint32_t old_flags)
{
	const monster_data *monster = try_get_monster_data(monster_index);
	if (game_play_version > CONTROL_CHANGE_VERSION && monster && ((old_flags ^ monster->flags) & _monster_ignores_user_commands_flag))
		monster_player_control_changed(monster_index);
}

// Step 3: every marker raised; the height over the mesh of the last one, or false.
bool raise_markers(int16_t action_index, const int16_t *identifiers, int16_t count, int16_t *kept_height)
{
	map_action_parameter heights;
	// Fetched only to learn whether 'heig' is present; the values are read one by one below.
	if (!get_map_action_parameter(&heights, action_index, 0, field("heig"), _parameter_world_distance)) return false;
	int32_t lower = 0, upper = 0;
	get_indexed_long_integer_parameter(action_index, field("heig"), _parameter_world_distance, &lower, 0);
	// Equal bounds count as no spread: that avoids a remainder by zero and also takes nothing from
	// the random sequence.
	const bool spread = get_indexed_long_integer_parameter(action_index, field("heig"), _parameter_world_distance, &upper, 1) && upper != lower;
	bool kept = false;
	for (int16_t n = 0; n < count; ++n)
	{
		marker_data *marker = get_marker_by_identifier(_marker_monster, identifiers[n]);
		if (!marker) continue;
		// The draw is non-negative, so its remainder by any non-zero span is too.
		const int32_t dz = spread ? wrap_add(lower, int32_t(vael_random()) % wrap_sub(upper, lower)) : lower;
		// Each marker found takes its own draw. With bounds 100 and 300 a draw of 450 leaves 50
		// and raises the marker by 150, so the upper bound itself is never reached. The number of
		// draws affects every later random result, so it must not depend on anything local to one
		// machine.
		marker->location.position.z = wrap_add(marker->location.position.z, dz);
		marker->location.height = short_world_distance(marker->location.height + dz);
		const world_point2d at = {marker->location.position.x, marker->location.position.y};
		*kept_height = int16_t(marker->location.position.z - get_mesh_height(&at, _mesh_height_surface));
		kept = true;
	}
	// False when none of the identifiers has a marker, even though 'heig' was given; step 4 then
	// leaves the heights alone.
	return kept;
}

// Step 11: the carried object and the artifact removed.
void remove_artifacts(const int16_t *units, int16_t count)
{
	for (int16_t n = 0; n < count; ++n)
	{
		monster_data *monster = try_get_monster_data(units[n]);
		if (!monster) continue;
		if (monster->carrying_object_index != NONE)
		{
			const int16_t carried = monster->carrying_object_index;
			const int16_t position = held_position(monster, carried);
			if (position != NONE)
			{
				// Closes the gap so the held list stays dense: 4, 7, 9 without 7 becomes 4, 9,
				// NONE with a count of 2. This comes before the object is deleted, so the list
				// does not name an object that is gone.
				for (int16_t k = position; k + 1 < monster->held_object_count; ++k) monster->held_object_indexes[k] = monster->held_object_indexes[k + 1];
				monster->held_object_indexes[monster->held_object_count - 1] = NONE;
				--monster->held_object_count;
			}
			delete_object(carried);
			// Cleared before the artifact switch below, which therefore runs with the unit
			// carrying nothing.
			monster->carrying_object_index = NONE;
			if (monster->artifact_index != NONE)
			{
				// Before 1710 the slot numbered by the unit's place in the list was switched.
				if (game_play_version >= OWN_ARTIFACT_SWITCH_VERSION) switch_monster_artifact(units[n]);
				else if (try_get_monster_data(n)) switch_monster_artifact(n);
			}
		}
		// Looked up again after the calls above, since they work on the unit by index; the null
		// test covers a unit that no longer resolves. This part also runs for units that were
		// carrying nothing.
		if ((monster = try_get_monster_data(units[n])))
		{
			monster->display_dirty_flags |= _monster_items_dirty_flag;
			monster->artifact_index = NONE;
			// An artifact attack cannot go on without its artifact, so that permutation is dropped
			// and any other is kept.
			if (monster->action_permutation == ARTIFACT_ATTACK_PERMUTATION) monster->action_permutation = NONE;
		}
	}
}

// Step 14: the first held dormant projectile of the kind carried ('null': none).
void switch_projectiles(int16_t action_index, const int16_t *units, int16_t count, uint32_t kind)
{
	for (int16_t n = 0; n < count; ++n)
	{
		monster_data *monster = try_get_monster_data(units[n]);
		// A unit holding nothing is passed over, even for 'null'.
		if (!monster || monster->held_object_count <= 0) continue;
		int16_t chosen = NONE;
		// For 'null' the search is skipped and `chosen` stays NONE, so the unit stops carrying its
		// object while the held list is unchanged.
		if (kind != NULL_PROJECTILE)
		{
			for (int16_t k = 0; k < monster->held_object_count && k < MAXIMUM_HELD_OBJECTS_PER_MONSTER && chosen == NONE; ++k)
			{
				const object_data *object = get_object_data(monster->held_object_indexes[k]);
				if (object && object->owner == _object_is_dormant_projectile && get_definition_subgroup(get_projectile_definitions(), object->owner_index) == kind)
					chosen = monster->held_object_indexes[k];
			}
			// A unit without a projectile of this kind keeps what it carries.
			if (chosen == NONE) continue;
		}
		// Already carried: no switch, no redraw and no debug line.
		if (chosen == monster->carrying_object_index) continue;
		monster->carrying_object_index = chosen;
		// Called after the new index is stored, so the switch sees the object now carried.
		switch_monster_artifact(units[n]);
		if ((monster = try_get_monster_data(units[n]))) monster->display_dirty_flags |= _monster_items_dirty_flag;
		map_action_debug(action_index, "switching to '%s' projectile for monster %d", tag_to_string(kind), int(units[n]));
	}
}

// Step 18: a new text over every unit.
void show_overhead_text(int16_t action_index, const int16_t *units, int16_t count)
{
	int32_t list_tag;
	// 'otxt' governs the whole step; without it the other text parameters have no effect.
	if (!map_action_long(action_index, field("otxt"), _parameter_field_name, &list_tag)) return;
	const int16_t list = string_list_tag_to_string_index(uint32_t(list_tag));
	if (list == NONE)
	{
		map_action_debug(action_index, "invalid string list tag");
		return;
	}
	// One template filled with defaults, string 0 and white among them; the optional parameters
	// below replace single fields, and only the unit's index differs from text to text.
	overhead_text_data text = {NONE, list, 0, shell_interface_font_index(1), -1, _draw_string_center_horizontal_flag, {65535, 65535, 65535, 0},
		DEFAULT_OVERHEAD_TEXT_TIMER};
	int32_t value;
	// An index outside the list is ignored and string 0 remains: in a list of 5 strings, 0 to 4
	// are accepted.
	if (map_action_long(action_index, field("otsi"), _parameter_integer, &value) && value >= 0 && value < count_strings_in_list(list))
		text.string_index = int16_t(value);
	if (map_action_long(action_index, field("otft"), _parameter_field_name, &value))
	{
		const int16_t font = font_tag_to_font_index(uint32_t(value));
		// An unknown font tag leaves the default font in place.
		if (font != NONE) text.font_index = font;
	}
	if (map_action_long(action_index, field("otim"), _parameter_integer, &value)) text.timer = value;
	int32_t color[3];
	// A colour counts only with all three channels; with one or two the text stays white.
	if (get_combined_map_action_parameter(action_index, field("otcl"), _parameter_integer, color, 3) == 3)
	{
		// Clamped before narrowing, as 65536 would otherwise turn into 0.
		auto channel = [](int32_t c) { return uint16_t(std::clamp<int32_t>(c, 0, 65535)); };
		text.color = {channel(color[0]), channel(color[1]), channel(color[2]), 0};
	}
	if (map_action_flag(action_index, field("otsh"))) text.text_flags |= _draw_string_shadow_flag;
	for (int16_t n = 0; n < count; ++n)
	{
		monster_data *monster = try_get_monster_data(units[n]);
		if (!monster) continue;
		// The old text goes first, so a unit has at most one and no text is left without an owner.
		if (monster->current_overhead_text_index != NONE) delete_overhead_text(monster->current_overhead_text_index);
		text.monster_index = units[n];
		monster->current_overhead_text_index = new_overhead_text(&text);
	}
}

// Step 26: the n-th not-dropped player of the unit's team who is not its
// captain (from 1), or the captain for 0; NONE without one.
int16_t detach_owner(const monster_data *monster, int32_t n)
{
	const team_data *team = get_team_data(monster->owner_team_index);
	// Without a team record the captain is NONE, which a request for player 0 then returns.
	const int16_t captain = team ? team->captain_player_index : int16_t(NONE);
	if (n == 0) return captain;
	int32_t seen = 0;
	for (int16_t player_index = 0; player_index < get_number_of_players(); ++player_index)
	{
		const player_data *player = get_player_data(player_index);
		if (!player || player_index == captain || player->team_index != monster->owner_team_index || (player->flags & _player_has_been_dropped_flag)) continue;
		// Counts eligible players from 1 in table order. With players 0 to 3 on the team and
		// player 1 as captain, 2 picks player 2, since player 0 is the first. A negative number
		// matches nobody and gives NONE.
		if (++seen == n) return player_index;
	}
	return NONE;
}

// Step 27. Every death is given the same ownerless damage at the unit's own position, so no unit
// is named as the killer.
void kill_units(int16_t action_index, const int16_t *units, int16_t count, int32_t kill)
{
	// With 'dele' also present above 1510, step 25 leaves the units to this step, which then makes
	// the statistics adjustment that goes with a deletion.
	const bool counted = game_play_version > STATISTICS_VERSION && map_action_flag(action_index, field("dele"));
	for (int16_t n = 0; n < count; ++n)
	{
		const monster_data *monster = try_get_monster_data(units[n]);
		const object_data *object = object_of(monster);
		if (!monster || !object) continue;
		if (counted)
		{
			// Made before the kill, while the object still has the vitality to be counted.
			adjust_damage_statistics(-1, monster->unit_type, object->vitality, true,
				(monster->extra_flags & (_monster_is_netgame_target_extra_flag | _monster_is_hunted_creature_extra_flag)) != 0,
				(monster->extra_flags & _monster_is_ambient_life_extra_flag) != 0, true, monster->owner_player_index);
		}
		// Cleared first, then the owners are set to NONE, because 0 would name the unit or monster
		// in slot 0.
		damage_data damage = {};
		damage.owner_unit_index = NONE;
		damage.owner_monster_index = NONE;
		damage.detonation_projectile_group_type = NONE;
		damage.epicenter = object->location.position;
		damage.velocity = 25;
		// 'kill' with 0 gives the soft death, any other number the hard one.
		kill_monster(units[n], nullptr, &damage, kill == 0 ? _monster_death_soft : _monster_death_hard);
	}
}

// Step 28: the object at the larger of `height` and the mesh under it.
void set_unit_height(int16_t monster_index, int64_t height)
{
	// Takes the height in 64 bits, so a caller may add a raise to a position without overflow.
	monster_data *monster = try_get_monster_data(monster_index);
	object_data *object = object_of(monster);
	if (!object) return;
	const world_point2d at = {object->location.position.x, object->location.position.y};
	const world_distance ground = get_mesh_height(&at, _mesh_height_surface);
	object->location.position.z = world_distance(std::max<int64_t>(height, ground));
	// Derived from the final position, so it is never negative before narrowing. On ground at 500,
	// a height of 300 gives z 500 and 0 over the mesh; a height of 800 gives z 800 and 300.
	monster->height_over_mesh = int16_t(object->location.position.z - ground);
}

} // namespace

// Steps 3 to 5 work on identifiers, the later ones on indexes. The order matters, because a step
// sees what earlier ones changed. Units can be deleted on the way, so the later steps look each
// one up again and pass over those that are gone; a pointer must not be carried from one step to
// the next.
int32_t unit_control_action_proc(int16_t action_index)
{
	// 1. The identifiers.
	int16_t identifiers[MAXIMUM_SUBJECT_UNITS];
	const int16_t identifier_count = map_action_unit_identifiers(action_index, field("subj"), identifiers, MAXIMUM_SUBJECT_UNITS);

	// 2. The flag masks.
	flag_masks flags, extra_flags;
	// All four settings are read before any mask is built, since the 'igno' rule below depends on
	// 'dnat'.
	const byte_setting user = byte_parameter(action_index, field("user")), no_autotarget = byte_parameter(action_index, field("dnat"));
	const byte_setting not_autotargeted = byte_parameter(action_index, field("cnba")), ignores = byte_parameter(action_index, field("igno"));
	flags.apply(user, _monster_has_received_user_command_flag);
	extra_flags.apply(no_autotarget, _monster_does_not_autotarget_extra_flag);
	extra_flags.apply(not_autotargeted, _monster_cannot_be_autotargeted_extra_flag);
	flags.apply(ignores, _monster_ignores_user_commands_flag);
	if (ignores == _off)
	{
		// Giving control back with 'igno' 0 also makes the unit's visibility count again, without
		// a parameter of its own.
		extra_flags.apply(_off, _monster_has_no_visibility_extra_flag);
		// Above 1300 it restores autotargeting too, unless 'dnat' asks for the opposite: 'igno' 0
		// alone clears the bit, 'igno' 0 with 'dnat' 1 leaves it set.
		if (game_play_version > ORIGINAL_VERSION && no_autotarget != _on) extra_flags.apply(_off, _monster_does_not_autotarget_extra_flag);
	}

	// 3. Markers raised.
	int16_t kept_height = NONE;
	// Done before step 4, which hands the resulting height to the units it makes visible.
	const bool height_kept = raise_markers(action_index, identifiers, identifier_count, &kept_height);

	// 4. Units made visible.
	if (map_action_flag(action_index, field("visi")) || map_action_flag(action_index, field("moso")))
	{
		const int16_t entrance = effect_type(action_index, game_play_version > FADE_ENTRANCE_VERSION);
		const bool reinforcements = map_action_flag(action_index, field("rein"));
		for (int16_t n = 0; n < identifier_count; ++n)
		{
			const int16_t index = make_monster_visible(identifiers[n], entrance);
			monster_data *monster = try_get_monster_data(index);
			if (!monster) continue;
			// One height serves all units: that of the last marker raised, not each unit's own.
			if (height_kept) monster->height_over_mesh = kept_height;
			// Heard only by the local team: outside the lock step.
			if (reinforcements && monster->owner_team_index == local_player_team_index) queue_game_sound(_game_sound_new_units_received);
		}
	}

	// 5. Units made invisible.
	if (map_action_flag(action_index, field("invi")))
	{
		// 'fade' counts for exits in every version; only entrances depend on the version.
		const int16_t exit = effect_type(action_index, true);
		for (int16_t n = 0; n < identifier_count; ++n) make_monster_invisible(identifiers[n], exit);
	}

	// 6. Indexes from here on.
	int16_t units[MAXIMUM_SUBJECT_UNITS];
	// Converted only now, because step 4 works from identifiers and is what yields an index for a
	// unit just brought on.
	const int16_t count = monster_identifiers_to_monster_indexes(identifiers, units, identifier_count);

	// 7. A team eliminated ends the handler.
	if (count && map_action_flag(action_index, field("elim")))
	{
		// The first unit decides which team is eliminated, whatever teams the others belong to.
		eliminate_team(try_get_monster_data(units[0])->owner_team_index);
		return _map_action_proc_succeeded_flag;
	}

	// 8. Objects given, the masks applied.
	int16_t objects[MAXIMUM_SUBJECT_UNITS];
	const int32_t object_count = get_combined_map_action_parameter(action_index, field("proj"), _parameter_object_identifier, objects, MAXIMUM_SUBJECT_UNITS);
	// The n-th object goes to the n-th unit and the surplus on either side is ignored: with three
	// objects and two units the third object stays where it is.
	for (int32_t n = 0; n < object_count && n < count; ++n)
	{
		int16_t object_index = NONE;
		// Parameters name objects by identifier, so the table is searched for the first object
		// that has it.
		for (int16_t index = 0; index < get_object_count() && object_index == NONE; ++index)
		{
			const object_data *object = get_object_data(index);
			if (object && object->identifier == objects[n]) object_index = index;
		}
		// An object not found or not accepted is only reported; the remaining pairs are still
		// handled.
		if (object_index == NONE || !give_object_to_monster(units[n], object_index))
			map_action_debug(action_index, "couldn't give object #%d to monster #%d", int(objects[n]), int(units[n]));
	}
	for (int16_t n = 0; n < count; ++n)
	{
		monster_data *monster = try_get_monster_data(units[n]);
		if (!monster) continue;
		// Kept so that report_control_change can tell a real change from a flag set to the value
		// it already had.
		const uint32_t old_flags = monster->flags;
		monster->flags = flags.of(monster->flags);
		monster->extra_flags = extra_flags.of(monster->extra_flags);
		report_control_change(units[n], old_flags);
		// Only 'igno' on takes units out of the selections; step 9 changes the same flag without
		// doing so.
		if (ignores == _on) remove_monster_index_from_current_selections(units[n]);
	}

	// 9. Controllable or not.
	if (const byte_setting uncontrollable = byte_parameter(action_index, field("unco")); uncontrollable != _absent)
	{
		for (int16_t n = 0; n < count; ++n)
		{
			monster_data *monster = try_get_monster_data(units[n]);
			if (!monster) continue;
			const uint32_t old_flags = monster->flags;
			// Unlike 'igno', 'unco' moves three bits together, so turning it off also clears a
			// no-visibility bit that was set by other means.
			const uint32_t extra = _monster_has_no_visibility_extra_flag | _monster_is_uncontrollable_extra_flag;
			if (uncontrollable == _on) monster->flags |= _monster_ignores_user_commands_flag, monster->extra_flags |= extra;
			else monster->flags &= ~_monster_ignores_user_commands_flag, monster->extra_flags &= ~extra;
			report_control_change(units[n], old_flags);
		}
	}

	// 10. Held (turned to stone) or released.
	if (const byte_setting held = byte_parameter(action_index, field("held")); held != _absent)
	{
		for (int16_t n = 0; n < count; ++n)
		{
			monster_data *monster = try_get_monster_data(units[n]);
			if (!monster) continue;
			if (held == _on)
			{
				monster->extra_flags |= _monster_immobile_extra_flag;
				monster->action = _monster_action_stoned;
				monster->action_permutation = _monster_permutation_stoned;
				// Without a definition the unit is still stopped, but its shape is not replaced.
				const monster_definition *definition = get_monster_definition(monster->type);
				if (definition)
					set_object_shape(monster->object_index, definition->sequence_indexes[0], 256, 0, 0, _random_sequence_frame_flag | _random_sequence_phase_flag, false);
			}
			else
			{
				monster->extra_flags &= ~_monster_immobile_extra_flag;
				monster->action = _monster_action_idle;
			}
		}
	}

	// 11. Carried objects and artifacts removed.
	if (map_action_flag(action_index, field("remo"))) remove_artifacts(units, count);

	// 12. Health as a fraction of the maximum.
	int32_t value;
	if (map_action_long(action_index, field("hefr"), _parameter_fixed, &value))
	{
		int32_t upper;
		// The parameter has 16 fraction bits and the arithmetic here uses 8, so one half, 32768,
		// becomes 128.
		const int32_t lower = value >> 8;
		// Without a second element the span is 0; a span of 0 or less takes no random draw, and
		// every unit gets the lower fraction.
		const int32_t span = get_indexed_long_integer_parameter(action_index, field("hefr"), _parameter_fixed, &upper, 1) ? wrap_sub(upper, value) >> 8 : 0;
		for (int16_t n = 0; n < count; ++n)
		{
			object_data *object = object_of(try_get_monster_data(units[n]));
			if (!object) continue;
			// Each unit draws for itself. With lower 128 and span 128, a draw of 32768 adds 64; a
			// maximum vitality of 40 then gives 40 * 192 >> 8, or 30.
			const int64_t extra = span > 0 ? (int64_t(span) * vael_random()) >> 16 : 0;
			object->vitality = int16_t((int64_t(object->maximum_vitality) * (lower + extra)) >> 8);
		}
	}

	// 13. Ammunition set.
	if (map_action_long(action_index, field("ammo"), _parameter_integer, &value))
	{
		for (int16_t n = 0; n < count; ++n)
		{
			// Only the low byte is stored: 300 becomes 44.
			if (monster_data *monster = try_get_monster_data(units[n]))
				monster->ammunition_count = int8_t(uint8_t(value)), monster->display_dirty_flags |= _monster_ammunition_dirty_flag;
		}
	}

	// 14. The carried projectile switched.
	if (game_play_version > ORIGINAL_VERSION && map_action_long(action_index, field("swit"), _parameter_field_name, &value))
		switch_projectiles(action_index, units, count, uint32_t(value));

	// 15. Ammunition added: an 8-bit sum, one reading as negative becomes 0.
	if (game_play_version > ORIGINAL_VERSION && map_action_long(action_index, field("amm+"), _parameter_integer, &value))
	{
		for (int16_t n = 0; n < count; ++n)
		{
			monster_data *monster = try_get_monster_data(units[n]);
			if (!monster) continue;
			// 20 plus -5 wraps to 15 as intended, while 20 plus -30 gives 246, whose top bit is
			// set, and becomes 0. The same test turns a sum above 127 into 0: 100 plus 50 is 150
			// and stores 0.
			const uint8_t sum = uint8_t(uint8_t(monster->ammunition_count) + uint8_t(value));
			monster->ammunition_count = sum & 0x80 ? 0 : int8_t(sum);
			monster->display_dirty_flags |= _monster_ammunition_dirty_flag;
		}
	}

	// 16. Experience and artifact charges added.
	if (game_play_version > STATISTICS_VERSION)
	{
		if (map_action_long(action_index, field("exp+"), _parameter_integer, &value))
		{
			for (int16_t n = 0; n < count; ++n)
			{
				if (monster_data *monster = try_get_monster_data(units[n]))
				{
					// Held to the byte's range, unlike the ammunition sum: 250 plus 10 stays at
					// 255.
					monster->experience = uint8_t(std::clamp<int64_t>(int64_t(monster->experience) + value, 0, 255));
					monster->display_dirty_flags |= _monster_experience_dirty_flag;
				}
			}
		}
		if (map_action_long(action_index, field("chr+"), _parameter_integer, &value))
		{
			for (int16_t n = 0; n < count; ++n)
			{
				monster_data *monster = try_get_monster_data(units[n]);
				// Charges live in the carried object's state, so a unit without an artifact is
				// passed over even when it carries something.
				object_data *carried = monster && monster->artifact_index != NONE ? get_object_data(monster->carrying_object_index) : nullptr;
				if (!carried) continue;
				// The same rule as for ammunition, in 16 bits: 5 plus -8 has its top bit set and
				// becomes 0.
				const uint16_t sum = uint16_t(uint16_t(carried->state) + uint16_t(value));
				carried->state = sum & 0x8000 ? 0 : int16_t(sum);
				monster->display_dirty_flags |= _monster_items_dirty_flag;
			}
		}
	}

	// 17. The carried object dropped.
	if (game_play_version > DROP_VERSION && map_action_flag(action_index, field("drop")))
	{
		for (int16_t n = 0; n < count; ++n)
		{
			monster_data *monster = try_get_monster_data(units[n]);
			if (!monster || monster->carrying_object_index == NONE) continue;
			const int16_t position = held_position(monster, monster->carrying_object_index);
			// The command takes a place in the held list, so a carried object missing from that
			// list is not dropped.
			if (position != NONE) monster_command_drop_projectile(monster, units[n], position);
		}
	}

	// 18. Overhead text.
	show_overhead_text(action_index, units, count);

	// 19. Mana.
	if (game_play_version > ORIGINAL_VERSION && map_action_long(action_index, field("mana"), _parameter_fixed, &value))
	{
		// From 16 fraction bits to 8, with negative amounts read as 0: 3.0 is 196608 and becomes
		// 768.
		const int32_t mana = value <= 0 ? 0 : value >> 8;
		for (int16_t n = 0; n < count; ++n)
		{
			monster_data *monster = try_get_monster_data(units[n]);
			const monster_definition *definition = monster ? get_monster_definition(monster->type) : nullptr;
			// Types without mana are left untouched; the others are capped at their type's
			// maximum, so 768 against a maximum of 512 stores 512.
			if (definition && definition->maximum_mana != 0) monster->mana = short_fixed(std::clamp<int32_t>(mana, 0, definition->maximum_mana));
		}
	}

	// 20. Health lowered and raised.
	if (game_play_version > ORIGINAL_VERSION)
	{
		// Lowering comes first, and its floor applies before the raise: a vitality of 300 lowered
		// by 2.0 (512) stops at 1, and a raise by 1.0 (256) then gives 257 if the maximum allows
		// it.
		for (const auto &[name, sign] : {std::pair{field("lhfr"), -1}, std::pair{field("rhfr"), 1}})
		{
			if (!map_action_long(action_index, name, _parameter_fixed, &value)) continue;
			for (int16_t n = 0; n < count; ++n)
			{
				object_data *object = object_of(try_get_monster_data(units[n]));
				if (!object) continue;
				// The amount is added as it stands, not multiplied by the maximum as in step 12.
				const int64_t vitality = int64_t(object->vitality) + sign * int64_t(value >> 8);
				// The floor of 1 is applied last, so this step cannot bring a unit to zero
				// vitality.
				object->vitality = int16_t(std::max<int64_t>(std::min<int64_t>(vitality, object->maximum_vitality), 1));
			}
		}
	}

	// 21. Name, experience and battles survived: low bytes.
	const bool has_name = map_action_long(action_index, field("nena"), _parameter_integer, &value);
	const int32_t name = value;
	int32_t experience, battles;
	const bool has_experience = map_action_long(action_index, field("expe"), _parameter_integer, &experience);
	const bool has_battles = map_action_long(action_index, field("lesu"), _parameter_integer, &battles);
	for (int16_t n = 0; n < count; ++n)
	{
		monster_data *monster = try_get_monster_data(units[n]);
		if (!monster) continue;
		if (has_name) monster->original_name_string_index = int8_t(uint8_t(name)), monster->display_dirty_flags |= _monster_name_dirty_flag;
		// Stored without a clamp: 300 becomes 44 here, while 'exp+' would have stopped at 255.
		if (has_experience) monster->experience = uint8_t(experience), monster->display_dirty_flags |= _monster_experience_dirty_flag;
		if (has_battles) monster->battles_survived = int8_t(uint8_t(battles));
	}

	// 22 to 24. Magical invisibility, transparency, ghosting.
	const byte_setting magic = byte_parameter(action_index, field("majk")), transparent = byte_parameter(action_index, field("tran"));
	const byte_setting ghost = byte_parameter(action_index, field("onii"));
	for (int16_t n = 0; n < count; ++n)
	{
		if (magic != _absent && try_get_monster_data(units[n])) set_monster_magical_invisibility(units[n], magic == _on);
		// Looked up after the invisibility call, so the pointer used below is a fresh one.
		object_data *object = object_of(try_get_monster_data(units[n]));
		if (!object) continue;
		if (transparent == _on) object->flags |= _object_is_rendered_transparently_flag;
		else if (transparent == _off) object->flags &= ~_object_is_rendered_transparently_flag;
		if (ghost != _absent)
		{
			const int8_t target = ghost == _on ? _transfer_mode_transparent_appearing : _transfer_mode_transparent_disappearing;
			const int8_t other = ghost == _on ? _transfer_mode_transparent_disappearing : _transfer_mode_transparent_appearing;
			// A unit already changing in the wanted direction keeps its progress. Nothing follows
			// the ghosting in this loop, so `continue` skips no other setting.
			if (object->transfer_mode == target) continue;
			// Reversing a change under way mirrors its phase, so the unit carries on from its
			// present look: phase 10 of 30 becomes 20. From any other mode the change starts at 0.
			object->transfer_phase = object->transfer_mode == other ? int8_t(30 - object->transfer_phase) : int8_t(0);
			object->transfer_period = 30;
			object->transfer_mode = target;
		}
	}

	// 25. Deleted (at 1510 or below, or without 'kill').
	const bool kills = map_action_long(action_index, field("kill"), _parameter_integer, &value);
	const int32_t kill = value;
	// Above 1510 a 'dele' that comes with 'kill' is left to step 27, where the units die instead
	// of vanishing.
	if (map_action_flag(action_index, field("dele")) && (game_play_version <= STATISTICS_VERSION || !kills))
	{
		for (int16_t n = 0; n < count; ++n)
		{
			const monster_data *monster = try_get_monster_data(units[n]);
			const object_data *object = object_of(monster);
			if (!monster) continue;
			// Has to precede the deletion, as it reads the unit's record. A unit without an object
			// is still deleted and counts with vitality 0.
			adjust_damage_statistics(-1, monster->unit_type, object ? object->vitality : 0, true, false, false, false, monster->owner_player_index);
			delete_monster(units[n], false);
		}
	}

	// 26. Given to another player of the team.
	if (map_action_long(action_index, field("deta"), _parameter_integer, &value))
	{
		for (int16_t n = 0; n < count; ++n)
		{
			const monster_data *monster = try_get_monster_data(units[n]);
			if (!monster) continue;
			// The owner is worked out for each unit from its own team, so one number can mean
			// different players for units of different teams.
			const int16_t owner = detach_owner(monster, value);
			if (owner != NONE && owner < get_number_of_players()) detach_monster(units[n], owner, false);
		}
	}

	// 27. Killed (units deleted above are passed over).
	if (game_play_version > ORIGINAL_VERSION && kills) kill_units(action_index, units, count, kill);

	// 28. Heights set and raised.
	if (game_play_version > STATISTICS_VERSION)
	{
		if (map_action_long(action_index, field("smht"), _parameter_integer, &value))
		{
			// 'smht' is an absolute height, and it is applied before 'imht': with ground at 500,
			// 800 followed by a raise of 200 ends at 1000.
			for (int16_t n = 0; n < count; ++n) set_unit_height(units[n], value);
		}
		if (map_action_long(action_index, field("imht"), _parameter_integer, &value))
		{
			for (int16_t n = 0; n < count; ++n)
			{
				const object_data *object = object_of(try_get_monster_data(units[n]));
				// A negative raise lowers the unit, but set_unit_height stops it at the mesh.
				if (object) set_unit_height(units[n], int64_t(object->location.position.z) + value);
			}
		}
	}
	return _map_action_proc_succeeded_flag;
}
