// units_registration: every hook the units give the world, in one place.
#include "units_registration.h"

#include "command_execution.h"
#include "command_stream.h"
#include "command_verbs.h"
#include "formations.h"
#include "game.h"
#include "life_cycle.h"
#include "local_visibility.h"
#include "markers.h"
#include "monsters.h"
#include "monster_services.h"
#include "objects.h"
#include "observer.h"
#include "players.h"
#include "selection.h"
#include "unit_definitions.h"
#include "world_digest.h"

#include "lockstep.h"

// The units' lock-step records, module by module, in a fixed order.
static void units_add_to_digest(world_digest *digest)
{
	formations_add_to_digest(digest);
	players_add_to_digest(digest);
	monsters_add_to_digest(digest);
}

// The tick driver's share: one slot per procedure (game.h, game_unit_hooks).
// Modules set their slots here as they land; null slots keep the defaults.
static void register_game_hooks(void)
{
	game_unit_hooks hooks = {};
	hooks.dequeue_outgoing_command = dequeue_outgoing_command;
	hooks.queue_incoming_command = queue_incoming_command;
	hooks.local_player_index = [] { return local_player_index; };
	hooks.local_player_is_captain_of_shared_team = local_player_is_captain_of_shared_team;
	hooks.team_captain_is_human = team_captain_is_human;
	hooks.unmark_monsters_being_traded = unmark_monsters_being_traded;
	hooks.execute_monster_commands = execute_monster_commands;
	hooks.broadcast_formation_definition = broadcast_formation_definition;
	hooks.queue_sync_command = [] { queue_sync_command(); };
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
	hooks.team_player_count = [](int16_t team_index) -> int16_t {
		const team_data *team = team_index >= 0 && team_index < get_number_of_teams() ? get_team_data(team_index) : nullptr;
		return team ? int16_t(team->number_of_players) : int16_t(0);
	};
	register_observer_unit_hooks(&hooks);

	// Units given away leave the local selections (and the presets).
	monster_services services = {};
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
	register_life_cycle_unit_hooks(&hooks);
}

// Unit markers: their palette entries give each player a colouring, their
// markers place the units.
static void register_marker_procedures(void)
{
	marker_type_procedures procedures = {};
	procedures.palette_entry = [](marker_palette_entry *entry) { new_monster_palette_entry(entry); };
	procedures.create = new_monster;
	register_marker_type_procedures(_marker_monster, &procedures);
}

// What objects ask of the units.
static void register_object_procedures(void)
{
	object_hooks hooks = {};
	hooks.monster_cannot_be_healed = [](int16_t monster_index) {
		const monster_data *monster = try_get_monster_data(monster_index);
		const monster_definition *definition = monster ? get_monster_definition(monster->type) : nullptr;
		return definition && (definition->flags & _monster_cannot_be_healed_flag);
	};
	hooks.cell_is_visible_to_local_player = visibility_word_shows_cell;
	register_object_hooks(&hooks);
}

void register_units_with_world(void)
{
	register_game_hooks();
	register_observer_hooks();
	register_life_cycle_hooks();
	register_marker_procedures();
	register_object_procedures();
	// Modules add their registrations here as they land.
	register_units_digest(units_add_to_digest);
}
