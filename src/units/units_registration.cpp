// units_registration: every hook the units give the world, in one place.
#include "units_registration.h"

#include "command_execution.h"
#include "command_stream.h"
#include "command_verbs.h"
#include "damage.h"
#include "fire.h"
#include "formations.h"
#include "game.h"
#include "game_flags.h"
#include "life_cycle.h"
#include "local_projectile_groups.h"
#include "local_visibility.h"
#include "markers.h"
#include "mesh_effects.h"
#include "models.h"
#include "monster_damage.h"
#include "monster_items.h"
#include "monster_movement.h"
#include "monster_orders.h"
#include "monster_services.h"
#include "monster_targeting.h"
#include "monster_update.h"
#include "monsters.h"
#include "objects.h"
#include "observer.h"
#include "obstacle_avoidance.h"
#include "path_finding.h"
#include "players.h"
#include "post_game_report.h"
#include "projectiles.h"
#include "selection.h"
#include "statistics.h"
#include "tracking_camera.h"
#include "tutorial_checks.h"
#include "unit_definitions.h"
#include "veterans.h"
#include "world_digest.h"

#include "lockstep.h"

// The units' lock-step records, module by module, in a fixed order.
static void units_add_to_digest(world_digest *digest)
{
	// Each call feeds its module's records into the one digest passed in. Machines in lock-step
	// compare what comes out, so a module moved, added or dropped here has to change on all of
	// them together.
	formations_add_to_digest(digest);
	players_add_to_digest(digest);
	monsters_add_to_digest(digest);
	statistics_add_to_digest(digest);
	veterans_add_to_digest(digest);
	unit_definitions_add_to_digest(digest);
	incoming_commands_add_to_digest(digest);
}

// The tick driver's share: one slot per procedure (game.h, game_unit_hooks).
// Modules set their slots here as they land; null slots keep the defaults.
static void register_game_hooks(void)
{
	game_unit_hooks hooks = {};
	hooks.dequeue_outgoing_command = dequeue_outgoing_command;
	hooks.queue_incoming_command = queue_incoming_command;
	// The lambda reads the global when the slot is called, not now, so the world sees the player
	// index current at that moment. A value taken here would be frozen at registration.
	hooks.local_player_index = [] { return local_player_index; };
	hooks.local_player_is_captain_of_shared_team = local_player_is_captain_of_shared_team;
	hooks.team_captain_is_human = team_captain_is_human;
	hooks.unmark_monsters_being_traded = unmark_monsters_being_traded;
	hooks.execute_monster_commands = execute_monster_commands;
	hooks.broadcast_formation_definition = broadcast_formation_definition;
	// The wrapper gives the slot a function with no arguments and no result, so whatever
	// queue_sync_command returns is dropped.
	hooks.queue_sync_command = [] { queue_sync_command(); };
	hooks.update_player_statistics = update_player_statistics;
	hooks.build_monster_initializers = build_monster_initializers;
	hooks.finalize_winning_team = finalize_winning_team;
	hooks.encode_postgame_report = encode_postgame_report;
	hooks.handle_command_sniffing = handle_command_sniffing;
	// The slot carries a 32-bit code but the report takes 16 bits, so only the low half survives:
	// 3 stays 3, while 65537 would arrive as 1.
	hooks.build_orvane_net_game_standings = [](int32_t game_ended_code) { build_orvane_net_game_standings(int16_t(game_ended_code)); };
	hooks.update_monsters = update_monsters;
	hooks.update_monsters_13 = update_monsters_13;
	register_game_unit_hooks(&hooks);
}

// What the camera asks of the units: the selection's start, map start and
// map end (which start and end the formations), and the local team and its
// players at map start.
static void register_observer_hooks(void)
{
	observer_unit_hooks hooks = {};
	hooks.initialize_selection = initialize_selection;
	hooks.initialize_selection_for_new_map = initialize_selection_for_new_map;
	hooks.dispose_selection_from_old_map = dispose_selection_from_old_map;
	hooks.local_player_team_index = [] { return local_player_team_index; };
	// The index is checked against the current number of teams before the lookup. With two teams,
	// 0 and 1 are looked up, while -1 and 2 answer 0 players. The flags' team hooks further down
	// use the same guard.
	hooks.team_player_count = [](int16_t team_index) -> int16_t {
		const team_data *team = team_index >= 0 && team_index < get_number_of_teams() ? get_team_data(team_index) : nullptr;
		return team ? int16_t(team->number_of_players) : int16_t(0);
	};
	hooks.cell_was_clearly_seen = local_cell_was_clearly_seen;
	register_observer_unit_hooks(&hooks);

	// Units given away leave the local selections (and the presets).
	monster_services services = {};
	// Several functions here each register a monster_services table with only their own slots
	// filled. The split relies on a null slot leaving in place what another registration put
	// there, so a slot should be filled by one of them only.
	services.remove_monster_index_from_current_selections = remove_monster_index_from_all_selections;
	register_monster_services(&services);
}

// The life cycle's share: start-up, map start and map end (life_cycle.h,
// life_cycle_unit_hooks). Modules set their slots here as they land.
static void register_life_cycle_hooks(void)
{
	life_cycle_unit_hooks hooks = {};
	hooks.initialize_commands = initialize_commands;
	hooks.initialize_commands_for_new_map = initialize_commands_for_new_map;
	hooks.dispose_commands_from_old_map = dispose_commands_from_old_map;
	hooks.initialize_monsters = initialize_monsters;
	hooks.initialize_players = initialize_players;
	hooks.initialize_monsters_for_new_map = initialize_monsters_for_new_map;
	hooks.initialize_internal_projectile_groups_for_new_map = initialize_internal_projectile_groups_for_new_map;
	hooks.initialize_players_for_new_map = initialize_players_for_new_map;
	hooks.preload_monster_sequences = preload_monster_sequences;
	hooks.dispose_players_from_old_map = dispose_players_from_old_map;
	hooks.dispose_monsters_from_old_map = dispose_monsters_from_old_map;
	hooks.initialize_formation_definitions = initialize_formation_definitions;
	hooks.initialize_formation_definitions_for_new_map = initialize_formation_definitions_for_new_map;
	hooks.build_initial_monster_visibility = build_initial_monster_visibility;
	// The veterans list starts with the statistics (it has no step of its own).
	hooks.initialize_player_statistics = [] {
		initialize_player_statistics();
		initialize_monster_initializers();
	};
	hooks.reset_permanent_player_rankings = reset_permanent_player_rankings;
	hooks.reset_monster_initializers = reset_monster_initializers;
	hooks.initialize_player_statistics_for_new_map = initialize_player_statistics_for_new_map;
	// Either way the list is taken or kept just before the markers place the
	// units, which may take veterans: every record starts the map unused.
	hooks.restore_monster_initializers_from_backup = [] {
		// The order matters: marking works on the list just brought back. Marked first, the
		// records would be replaced by the backup's, with whatever used marks those carry.
		restore_monster_initializers_from_backup();
		mark_monster_initializers_as_unused();
	};
	hooks.backup_monster_initializers = [] {
		// The backup is taken before the marks are cleared, so it holds the list as it stood, and
		// only the live list is changed by the second call.
		backup_monster_initializers();
		mark_monster_initializers_as_unused();
	};
	// The same function also fills a slot in the tick driver's table, so it can be reached both
	// from a running game and from the life cycle.
	hooks.update_player_statistics = update_player_statistics;
	hooks.initialize_monster_placements_for_new_map = initialize_monster_placements_for_new_map;
	hooks.dispose_player_statistics_from_old_map = dispose_player_statistics_from_old_map;
	hooks.initialize_sniffing_for_new_map = initialize_sniffing_for_new_map;
	hooks.dispose_sniffing_from_old_map = dispose_sniffing_from_old_map;
	register_life_cycle_unit_hooks(&hooks);
}

// Unit markers: their palette entries give each player a colouring, their
// markers place the units.
static void register_marker_procedures(void)
{
	marker_type_procedures procedures = {};
	procedures.palette_entry = [](marker_palette_entry *entry) { new_monster_palette_entry(entry); };
	procedures.create = new_monster;
	// The procedures are tied to the monster marker type alone; other marker types are not
	// affected by this table.
	register_marker_type_procedures(_marker_monster, &procedures);
}

// What objects ask of the units.
static void register_object_procedures(void)
{
	object_hooks hooks = {};
	hooks.monster_cannot_be_healed = [](int16_t monster_index) {
		// A missing unit or definition answers false, which means "not barred from healing". A
		// caller that cares whether the unit exists must find that out for itself.
		const monster_data *monster = try_get_monster_data(monster_index);
		const monster_definition *definition = monster ? get_monster_definition(monster->type) : nullptr;
		return definition && (definition->flags & _monster_cannot_be_healed_flag);
	};
	hooks.cell_is_visible_to_local_player = visibility_word_shows_cell;
	// The artifact in hand's bonus modifiers, when they replace the unit's.
	hooks.monster_artifact_effect_modifiers = [](int16_t monster_index, int16_t modifiers[NUMBER_OF_EFFECT_MODIFIERS],
												  bool *does_not_override_monster_modifiers) {
		// The artifact index is looked at only while the unit carries an object. With empty hands
		// the artifact is null, whatever artifact_index still holds.
		const monster_data *monster = try_get_monster_data(monster_index);
		const artifact_definition *artifact = monster && monster->carrying_object_index != NONE ? get_artifact_definition(monster->artifact_index)
																								 : nullptr;
		// Nothing has been written yet at this point, so the caller's modifiers and flag are as it
		// left them.
		if (!artifact) return false;
		int16_t own[NUMBER_OF_EFFECT_MODIFIERS];
		const object_data *object = get_object_data(monster->object_index);
		const object_definition *definition = get_object_definition(object ? object->type : int16_t(NONE));
		// These are the unit's modifiers as the units' own rules work them out. The loop below
		// compares them with the plain values in its object definition to learn whether something
		// has already changed them.
		get_monster_effect_modifiers(monster_index, own);
		bool replaced = false;
		for (int16_t index = 0; index < NUMBER_OF_EFFECT_MODIFIERS; ++index)
		{
			// The unit's own values are copied out as the comparison runs, so the early return
			// below leaves them in the caller's array. One differing entry is enough to set
			// replaced: own values 0, 128 against a definition of 0, 64 count as replaced, while
			// 0, 64 do not.
			modifiers[index] = own[index];
			replaced = replaced || own[index] != definition->effect_modifiers[index];
		}
		// An artifact with this flag gives its bonus only if the unit's modifiers already differ
		// from its definition; otherwise the answer is false and the second output stays
		// unwritten. An artifact without the flag goes straight on to the bonus.
		if (!replaced && (artifact->flags & _artifact_overrides_owner_monster_flag)) return false;
		// The bonus takes the place of every entry copied above; it is not added to them.
		for (int16_t index = 0; index < NUMBER_OF_EFFECT_MODIFIERS; ++index) modifiers[index] = artifact->bonus_effect_modifiers[index];
		*does_not_override_monster_modifiers = (artifact->flags & _artifact_does_not_override_monster_effect_modifiers_flag) != 0;
		return true;
	};
	register_object_hooks(&hooks);
}

// What projectiles and damage ask of the units, and the units' use of
// projectile groups and fades. A unit's reaction to damage
// (accelerate_monster) comes with the units' damage rules; until then a
// hit changes nothing on a unit.
static uint16_t projectile_origin_flags(uint32_t extra_flags)
{
	// Only these three traits travel with a projectile. A unit that is uncontrollable and has no
	// visibility gives two bits, and its other extra flags, such as being a netgame target, are
	// dropped. new_monster_at_location below turns the same bits back into extra flags, so a trait
	// added here needs its counterpart there.
	uint16_t flags = 0;
	if (extra_flags & _monster_is_uncontrollable_extra_flag) flags |= _projectile_originated_from_uncontrollable_monster_flag;
	if (extra_flags & _monster_is_ambient_life_extra_flag) flags |= _projectile_originated_from_ambient_life_monster_flag;
	if (extra_flags & _monster_has_no_visibility_extra_flag) flags |= _projectile_originated_from_monster_with_no_visibility_flag;
	return flags;
}

// Fills three tables: what projectiles ask, what damage asks, and the services the units
// themselves call to make, fade and remove projectiles. Most entries are small adapters that look
// a record up by index and answer with a neutral value, such as NONE, zero or false, when there is
// none.
static void register_projectile_procedures(void)
{
	projectile_unit_hooks projectiles = {};
	projectiles.get_monster_info = [](int16_t monster_index, projectile_monster_info *info) {
		const monster_data *monster = try_get_monster_data(monster_index);
		// On false the info is left untouched, so the caller must test the result before reading
		// it.
		if (!monster) return false;
		const monster_definition *definition = get_monster_definition(monster->type);
		info->identifier = monster->identifier;
		info->unit_type = monster->unit_type;
		info->object_index = monster->object_index;
		info->mana = monster->mana;
		// A unit without a definition still fills the rest of the info, but reports a maximum mana
		// of 0.
		info->maximum_mana = definition ? definition->maximum_mana : int16_t(0);
		info->origin_flags = projectile_origin_flags(monster->extra_flags);
		return true;
	};
	projectiles.set_monster_mana = [](int16_t monster_index, int16_t mana) {
		// The value is stored as given, without a check against the maximum mana; an index with no
		// unit is ignored.
		if (monster_data *monster = try_get_monster_data(monster_index)) monster->mana = mana;
	};
	projectiles.make_monster_visible = [](int16_t monster_index) {
		// Invisibility is kept in two places, the unit's magical state and a flag on its object,
		// and both are cleared here. The object is looked up after the call, so the flag is
		// cleared on the record as the call left it.
		set_monster_magical_invisibility(monster_index, false);
		const monster_data *monster = try_get_monster_data(monster_index);
		if (object_data *object = monster ? get_object_data(monster->object_index) : nullptr) object->flags &= ~_object_is_invisible_flag;
	};
	projectiles.unit_definition_player_index = [](int16_t unit_type) {
		const unit_definition *definition = get_unit_definition(unit_type);
		return definition ? definition->player_index : int16_t(NONE);
	};
	projectiles.player_flags = [](int16_t player_index) -> uint32_t {
		// NONE is caught before the lookup. No player and a player without flags both answer 0.
		const player_data *player = player_index == NONE ? nullptr : get_player_data(player_index);
		return player ? player->flags : 0u;
	};
	projectiles.new_monster_at_location = [](tag unit_tag, const world_location3d *location, int16_t player_index, uint16_t origin_flags) {
		// The reverse of projectile_origin_flags: a unit made by a projectile takes on the traits
		// of the unit that sent it. An uncontrollable unit's projectile therefore creates an
		// uncontrollable unit, while an origin of 0 creates one with no extra flags.
		uint32_t extra_flags = 0;
		if (origin_flags & _projectile_originated_from_uncontrollable_monster_flag) extra_flags |= _monster_is_uncontrollable_extra_flag;
		if (origin_flags & _projectile_originated_from_ambient_life_monster_flag) extra_flags |= _monster_is_ambient_life_extra_flag;
		if (origin_flags & _projectile_originated_from_monster_with_no_visibility_flag) extra_flags |= _monster_has_no_visibility_extra_flag;
		return new_monster_at_location(unit_tag, location, player_index, 0, extra_flags);
	};
	// Projectiles, damage and fire each have a slot like this, and all three pass their procedure
	// to the same registration in the units.
	projectiles.register_monster_died_proc = [](void (*proc)(int16_t, uint16_t)) { register_monster_died_proc(proc); };
	register_projectile_unit_hooks(&projectiles);

	damage_hooks damage = {};
	// Through this slot damage reaches the units' own reaction to a hit.
	damage.accelerate_monster = accelerate_monster;
	damage.monster_identifier = [](int16_t monster_index) {
		const monster_data *monster = try_get_monster_data(monster_index);
		// Identifiers are not table indices: this turns an index into the unit's identifier, or
		// NONE when no unit is there.
		return monster ? monster->identifier : int16_t(NONE);
	};
	damage.register_monster_died_proc = [](void (*proc)(int16_t, uint16_t)) { register_monster_died_proc(proc); };
	register_damage_hooks(&damage);

	monster_services services = {};
	services.new_projectile_group = [](const new_projectile_group_data *request) {
		// The slot answers 0 whatever happens here, so its result tells a caller nothing about the
		// new group.
		new_projectile_group(request);
		return int16_t(0);
	};
	services.new_projectile_group_part = new_projectile_group_part;
	services.projectile_class = [](int16_t projectile_type) {
		const projectile_definition *definition = get_projectile_definition(projectile_type);
		return definition ? definition->projectile_class : int16_t(NONE);
	};
	services.fade_object = fade_object;
	services.set_fade_monster = [](int16_t projectile_index, int16_t monster_index, int16_t visible_projectile_group_type, int16_t delay_ticks) {
		projectile_data *projectile = get_projectile_data(projectile_index);
		if (!projectile) return;
		// The projectile now belongs to the fading unit, replacing its earlier owner.
		projectile->owner_monster_index = monster_index;
		projectile->visible_projectile_group_type = visible_projectile_group_type;
		// The delay is added to what the projectile already has: 5 ticks with 10 more become 15. A
		// second call on the same projectile therefore lengthens the wait again.
		projectile->delay = int16_t(projectile->delay + delay_ticks);
	};
	services.delete_parasitic_object = [](int16_t object_index) {
		object_data *host = get_object_data(object_index);
		// Without a host, or with a host that carries nothing, the index is NONE. The code relies
		// on the lookup answering null for it, and then leaves by the check below.
		const int16_t parasite_index = host ? host->parasitic_object_index : int16_t(NONE);
		const object_data *parasite = get_object_data(parasite_index);
		if (!parasite) return;
		// The parasite may be the visible object of a projectile, ordinary or special. In both
		// cases owner_index is an index into the projectiles.
		const bool owned = parasite->owner == _object_is_projectile || parasite->owner == _object_is_special_projectile;
		// A live projectile is removed through its own record; deleting just the object would
		// leave that record behind. If the owner is something else, or its projectile is gone,
		// only the object is deleted.
		if (owned && get_projectile_data(parasite->owner_index)) remove_projectile(parasite->owner_index);
		else delete_object(parasite_index);
		// The host is looked up again because the removal may have changed the object table, and
		// the old pointer can't be relied on. Clearing the link keeps the host from naming an
		// object that no longer exists.
		if ((host = get_object_data(object_index))) host->parasitic_object_index = NONE;
	};
	register_monster_services(&services);
}

// Carried items, which the unit life cycle calls.
static void register_fighting_procedures(void)
{
	monster_services services = {};
	services.give_artifacts_from_projectile_group = give_artifacts_from_projectile_group;
	services.get_monster_artifact_charges = get_monster_artifact_charges;
	register_monster_services(&services);
}

// What the flags ask of the units: teams, their captains' colours, the
// units near a flag, scores and numbered captures.
static void register_flags_procedures(void)
{
	flags_unit_hooks hooks = {};
	hooks.number_of_teams = get_number_of_teams;
	hooks.team_has_players = [](int16_t team_index) {
		const team_data *team = team_index >= 0 && team_index < get_number_of_teams() ? get_team_data(team_index) : nullptr;
		// A team with no players left counts the same as a team that does not exist.
		return team && team->number_of_players > 0;
	};
	hooks.team_captain_colors = [](int16_t team_index, rgb_color *primary, rgb_color *secondary) {
		const team_data *team = team_index >= 0 && team_index < get_number_of_teams() ? get_team_data(team_index) : nullptr;
		// The flag wears the colours of the team's captain, so a new captain changes the answer on
		// the next call. On false neither colour is written.
		const player_data *captain = team ? get_player_data(team->captain_player_index) : nullptr;
		if (!captain) return false;
		*primary = captain->appearance.primary_color;
		*secondary = captain->appearance.secondary_color;
		return true;
	};
	hooks.local_player_team_index = [] { return local_player_team_index; };
	hooks.monster_info = [](int16_t monster_index, flag_monster_info *info) {
		const monster_data *monster = try_get_monster_data(monster_index);
		if (!monster) return false;
		const monster_definition *definition = get_monster_definition(monster->type);
		info->team_index = monster->owner_team_index;
		info->object_index = monster->object_index;
		info->uncontrollable = monster->extra_flags & _monster_is_uncontrollable_extra_flag;
		// Ambient life and invisible observers are marked as classes for the flags to ignore. A
		// unit with no definition is not marked.
		info->ignored_class = definition && (definition->monster_class == _monster_class_ambient_life ||
												definition->monster_class == _monster_class_invisible_observer);
		info->netgame_target = monster->extra_flags & _monster_is_netgame_target_extra_flag;
		info->has_left_the_mesh = monster->flags & _monster_has_left_the_mesh_flag;
		return true;
	};
	hooks.remove_scoring_monster = [](int16_t monster_index) {
		const monster_data *monster = try_get_monster_data(monster_index);
		if (!monster) return;
		// The type is read before the unit is taken away, since its record may change or be
		// cleared by the next call.
		const int16_t unit_type = monster->unit_type;
		// This call takes the unit's identifier, not its index.
		make_monster_invisible(monster->identifier, 0);
		// The count of this unit type drops by one through the service slot that
		// register_statistics_and_veterans fills. That registration runs after this one, which
		// works because the slot is read only when a unit scores.
		get_monster_services()->adjust_unit_statistics(unit_type, -1, 0);
	};
	hooks.team_has_captured_number = [](int16_t team_index, int16_t number) {
		const team_data *team = team_index >= 0 && team_index < get_number_of_teams() ? get_team_data(team_index) : nullptr;
		// Captures are kept as one bit per number, 0 to 31; number 5 is tested with the mask 32.
		// The range is checked first because a shift by 32 or more is undefined.
		return team && number >= 0 && number < 32 && (team->numbered_flags_captured_flags & (uint32_t(1) << number));
	};
	hooks.capture_number = [](int16_t team_index, int16_t number) {
		team_data *team = team_index >= 0 && team_index < get_number_of_teams() ? get_team_data(team_index) : nullptr;
		if (!team || number < 0 || number >= 32) return;
		// Setting a bit twice changes nothing, but the count below goes up with each accepted
		// call.
		team->numbered_flags_captured_flags |= uint32_t(1) << number;
		team->number_of_numbered_flags_captured = int16_t(team->number_of_numbered_flags_captured + 1);
	};
	hooks.set_time_at_last_capture = [](int16_t team_index, int32_t game_time) {
		team_data *team = team_index >= 0 && team_index < get_number_of_teams() ? get_team_data(team_index) : nullptr;
		if (team) team->game_time_at_last_capture = game_time;
	};
	hooks.score_points = [](int16_t team_index, int16_t delta) { score_points(team_index, delta); };
	register_flags_unit_hooks(&hooks);
}

// What a shock wave asks of the units: whether one flies.
static void register_mesh_effects_procedures(void)
{
	mesh_effects_unit_hooks hooks = {};
	hooks.monster_flies = [](int16_t monster_index) {
		// An index with no unit answers that it does not fly.
		const monster_data *monster = try_get_monster_data(monster_index);
		const monster_definition *definition = monster ? get_monster_definition(monster->type) : nullptr;
		return definition && (definition->flags & _monster_flies_flag);
	};
	register_mesh_effects_unit_hooks(&hooks);
}

// What the unit table and the command execution ask of the statistics and
// the veterans.
static void register_statistics_and_veterans(void)
{
	monster_services services = {};
	services.adjust_unit_statistics = [](int16_t unit_type, int16_t delta, int16_t vitality) {
		adjust_unit_statistics(unit_type, delta, vitality);
	};
	services.move_unit_statistics = [](int16_t old_unit_type, int16_t new_unit_type, int16_t vitality) {
		move_unit_statistics(old_unit_type, new_unit_type, vitality);
	};
	services.adjust_unit_statistics_for_elimination = [](int16_t unit_type, int16_t delta) {
		adjust_unit_statistics_for_elimination(unit_type, delta);
	};
	// A unit put where it cannot stand is lost to its player at once.
	services.adjust_damage_statistics_for_loss = [](int16_t monster_index, int16_t player_index) {
		const monster_data *monster = try_get_monster_data(monster_index);
		const object_data *object = monster ? get_object_data(monster->object_index) : nullptr;
		if (!monster) return;
		// The two marks count only from play version 1696 on. In a game running under 1695 both go
		// in as false, even for a hunted creature. Changing this test would change the statistics
		// of games played under older rules.
		const bool marks = game_play_version >= 1696;
		const bool target = (monster->extra_flags & (_monster_is_netgame_target_extra_flag | _monster_is_hunted_creature_extra_flag)) != 0;
		const bool ambient = (monster->extra_flags & _monster_is_ambient_life_extra_flag) != 0;
		// The loss is entered as a death with no aggressor, hence NONE, and the damage is the
		// vitality the unit still had: one with 12 left is entered as 12 damage taken. The player
		// comes from the caller, not from the unit's record.
		adjust_damage_statistics(NONE, monster->unit_type, object ? object->vitality : 0, true, marks && target, marks && ambient, true,
			player_index);
	};
	services.adjust_damage_statistics = [](int16_t aggressor_unit_type, int16_t target_unit_type, int16_t damage, bool died,
		bool netgame_target, bool ambient_life, bool adjust_damage, int16_t owner_player_index) {
		adjust_damage_statistics(aggressor_unit_type, target_unit_type, damage, died, netgame_target, ambient_life, adjust_damage,
			owner_player_index);
	};
	services.get_monster_initializer = get_monster_initializer;
	services.mark_monster_initializer_unused = mark_monster_initializer_unused;
	register_monster_services(&services);

	command_execution_procedures procedures = {};
	procedures.eliminate_team = eliminate_team;
	procedures.adjust_unit_placement = adjust_unit_placement;
	// A replay's preset selections (local: the watched player's presets).
	procedures.set_preset_selection_by_identifiers = set_preset_selection_by_identifiers;
	procedures.monster_cannot_holster_carried_item = monster_cannot_holster_carried_item;
	register_command_execution_procedures(&procedures);
}

// Units moving: their actions for the unit life cycle, their masks for the
// models and connectors that rewrite terrain, their records and rules for
// path finding and obstacle avoidance.
static void register_movement_procedures(void)
{
	models_unit_hooks models = {};
	models.update_monster_impassability_for_cell = update_monster_impassability_for_cell;
	register_models_unit_hooks(&models);

	path_finding_unit_hooks paths = {};
	// Path finding and obstacle avoidance both get the lookup that can answer null, so they must
	// test what it returns.
	paths.get_monster_data = try_get_monster_data;
	paths.monster_fire_modifier = monster_fire_modifier;
	register_path_finding_unit_hooks(&paths);

	obstacle_avoidance_unit_hooks avoidance = {};
	avoidance.get_monster_data = try_get_monster_data;
	// The wrapper hands the definition out as const: obstacle avoidance may read it but not change
	// it.
	avoidance.get_monster_definition = [](int16_t type) -> const monster_definition * { return get_monster_definition(type); };
	avoidance.monsters_are_allied = monsters_are_allied;
	avoidance.use_monster_pathfinding_radius_with_ally = use_monster_pathfinding_radius_with_ally;
	avoidance.largest_pathfinding_radius = largest_monster_pathfinding_radius;
	register_obstacle_avoidance_unit_hooks(&avoidance);
}

// What the fire asks of the units: how fire hurts them, their paths and
// a step away from a new fire.
static void register_fire_procedures(void)
{
	fire_unit_hooks hooks = {};
	hooks.monster_info = [](int16_t monster_index, fire_monster_info *info) {
		const monster_data *monster = try_get_monster_data(monster_index);
		if (!monster) return false;
		int16_t modifiers[EFFECT_MODIFIER_COUNT];
		get_monster_effect_modifiers(monster_index, modifiers);
		// Fire has no modifier of its own: it hurts a unit according to its magical damage
		// modifier. The whole set is worked out first, so effects on the unit are taken into
		// account, and the other entries are not used.
		info->fire_modifier = modifiers[_effect_modifier_magical_damage];
		info->has_path = monster->path_index != NONE;
		info->standing_ground = monster->flags & _monster_standing_ground_flag;
		info->final_desired_yaw = monster->final_desired_yaw;
		return true;
	};
	hooks.set_needs_new_path = [](int16_t monster_index) {
		// This only raises a flag; no path is worked out here.
		if (monster_data *monster = try_get_monster_data(monster_index)) monster->flags |= _monster_needs_new_path_flag;
	};
	hooks.set_waypoint = [](int16_t monster_index, const world_point2d *waypoint, angle final_facing) {
		// The count of 1 means that the pointer need only refer to a single point, which is where
		// the unit is sent.
		set_monster_waypoints(monster_index, 1, waypoint, 0, final_facing);
	};
	hooks.register_monster_died_proc = [](void (*proc)(int16_t, uint16_t)) { register_monster_died_proc(proc); };
	register_fire_unit_hooks(&hooks);
}

// What the local effects and the tracking camera ask of the units: the
// local team's view of a cell, a unit's effect group, how a unit stands to
// the local player, ambient life. All local.
static void register_local_effects_procedures(void)
{
	auto cell_visibility = [](int32_t cell_x, int32_t cell_y) -> uint8_t {
		// Before there is a visibility buffer, a cell counts as seen close, so local effects and
		// the camera treat the map as open instead of hidden.
		return visibility_front_buffer ? get_visibility_cell(visibility_front_buffer, cell_x, cell_y) : uint8_t(_cell_seen_close);
	};
	local_projectile_unit_hooks groups = {};
	groups.local_cell_visibility = cell_visibility;
	groups.forget_monster_local_projectile_group = [](int16_t monster_index, int16_t group_index) {
		monster_data *monster = try_get_monster_data(monster_index);
		// The link is cleared only if the unit still holds this very group. If it has since moved
		// on to group 7, a late request to forget group 4 answers false and leaves 7 in place.
		if (!monster || monster->current_local_projectile_group_index != group_index) return false;
		monster->current_local_projectile_group_index = NONE;
		return true;
	};
	groups.monster_relation_to_local_player = [](int16_t monster_index, local_projectile_monster_relation *relation) {
		const monster_data *monster = try_get_monster_data(monster_index);
		if (!monster) return false;
		// Ownership, team and alliance are reported separately, since a unit can be on the local
		// team without belonging to the local player. They are compared with globals that differ
		// between machines, so the answers must not steer shared game state.
		relation->owned_by_local_player = monster->owner_player_index == local_player_index;
		relation->ignores_user_commands = (monster->flags & _monster_ignores_user_commands_flag) != 0;
		relation->on_local_team = monster->owner_team_index == local_player_team_index;
		relation->allied_with_local_team = teams_are_allied(monster->owner_team_index, local_player_team_index);
		return true;
	};
	register_local_projectile_unit_hooks(&groups);

	tracking_camera_unit_hooks tracking = {};
	// The camera and the projectile groups share one visibility test, so they agree on what the
	// local team can see. It captures nothing, which lets it serve as a plain function pointer in
	// both tables.
	tracking.local_cell_visibility = cell_visibility;
	tracking.monster_is_ambient_life = [](int16_t monster_index) {
		const monster_data *monster = try_get_monster_data(monster_index);
		const monster_definition *definition = monster ? get_monster_definition(monster->type) : nullptr;
		return definition && definition->monster_class == _monster_class_ambient_life;
	};
	register_tracking_camera_unit_hooks(&tracking);
}

// The one entry point: it runs each registration above and then hands over the digest procedure.
// These calls only fill tables, and the slots are used later, so a hook may depend on one
// registered after it. It has to run before the world first calls into the units.
void register_units_with_world(void)
{
	register_game_hooks();
	register_observer_hooks();
	register_life_cycle_hooks();
	register_marker_procedures();
	register_object_procedures();
	register_projectile_procedures();
	register_fighting_procedures();
	register_flags_procedures();
	register_mesh_effects_procedures();
	register_statistics_and_veterans();
	register_fire_procedures();
	register_local_effects_procedures();
	register_movement_procedures();
	// Modules add their registrations here as they land.
	register_units_digest(units_add_to_digest);
}
