// units_registration: every hook the units give the world, in one place.
#include "units_registration.h"

#include "command_stream.h"
#include "formations.h"
#include "game.h"
#include "life_cycle.h"
#include "observer.h"
#include "players.h"
#include "world_digest.h"

#include "lockstep.h"

// The units' lock-step records, module by module, in a fixed order.
static void units_add_to_digest(world_digest *digest)
{
	formations_add_to_digest(digest);
	players_add_to_digest(digest);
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
	register_game_unit_hooks(&hooks);
}

// What the camera asks of the units: the local team and its players at map
// start (the selection's slots come with the selection).
static void register_observer_hooks(void)
{
	observer_unit_hooks hooks = {};
	hooks.local_player_team_index = [] { return local_player_team_index; };
	hooks.team_player_count = [](int16_t team_index) -> int16_t {
		const team_data *team = team_index >= 0 && team_index < get_number_of_teams() ? get_team_data(team_index) : nullptr;
		return team ? int16_t(team->number_of_players) : int16_t(0);
	};
	register_observer_unit_hooks(&hooks);
}

// The life cycle's share: start-up, map start and map end (life_cycle.h,
// life_cycle_unit_hooks). Modules set their slots here as they land.
static void register_life_cycle_hooks(void)
{
	life_cycle_unit_hooks hooks = {};
	hooks.initialize_commands = initialize_commands;
	hooks.initialize_commands_for_new_map = initialize_commands_for_new_map;
	hooks.dispose_commands_from_old_map = dispose_commands_from_old_map;
	register_life_cycle_unit_hooks(&hooks);
}

void register_units_with_world(void)
{
	register_game_hooks();
	register_observer_hooks();
	register_life_cycle_hooks();
	// Modules add their registrations here as they land.
	register_units_digest(units_add_to_digest);
}
