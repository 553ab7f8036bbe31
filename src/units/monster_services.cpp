// monster_services: the defaults, until the modules register.
#include "monster_services.h"

#include "monsters.h"

#include "lockstep.h"

namespace {

void default_set_monster_action(int16_t monster_index, int8_t action, int16_t permutation)
{
	if (monster_data *monster = try_get_monster_data(monster_index))
	{
		monster->action = action;
		monster->action_permutation = int8_t(permutation);
	}
}

void default_set_most_appropriate_monster_action(int16_t monster_index)
{
	get_monster_services()->set_monster_action(monster_index, _monster_action_idle, 0);
}

void default_make_monster_taunt(int16_t) {}

uint8_t default_build_cell_impassability_flags(int16_t) { return 0; }
int16_t default_closest_most_appropriate_target(int16_t, int16_t) { return NONE; }
bool default_try_and_switch_target_indexes(int16_t, int16_t, uint16_t) { return false; }
void default_give_artifacts_from_projectile_group(int16_t, int16_t) {}
int16_t default_get_monster_artifact_charges(int16_t) { return 0; }
void default_adjust_unit_statistics(int16_t, int16_t, int16_t) {}
void default_move_unit_statistics(int16_t, int16_t, int16_t) {}
void default_adjust_unit_statistics_for_elimination(int16_t, int16_t) {}
void default_adjust_damage_statistics_for_loss(int16_t, int16_t) {}
const monster_initializer *default_get_monster_initializer(int16_t) { return nullptr; }
void default_mark_monster_initializer_unused(const monster_initializer *) {}
void default_remove_monster_index_from_current_selections(int16_t, uint16_t) {}
void default_adjust_damage_statistics(int16_t, int16_t, int16_t, bool, bool, bool, bool, int16_t) {}
void default_set_monster_waypoints(int16_t, int16_t, const world_point2d *, uint16_t, angle) {}
void default_set_monster_target_location(int16_t, const world_point2d *, uint16_t) {}
int16_t default_check_for_object_obstruction(int16_t, const world_point3d *, const world_point3d *, world_distance, angle, bool, bool, bool)
{
	return NONE;
}
void default_check_for_ground_obstruction(const world_point3d *, const world_point3d *, angle, bool *obstructed, const object_definition *)
{
	if (obstructed) *obstructed = false;
}
int16_t default_new_projectile_group(const new_projectile_group_data *) { return NONE; }
int16_t default_new_projectile_group_part(const new_projectile_group_data *, int16_t, int16_t, int16_t, uint32_t, bool) { return NONE; }
void default_drop_object_as_projectile(const new_projectile_group_data *, int16_t, bool) {}
int16_t default_projectile_class(int16_t) { return NONE; }
int16_t default_fade_object(bool, int16_t, int16_t, int16_t) { return NONE; }
void default_set_fade_monster(int16_t, int16_t, int16_t, int16_t) {}
void default_delete_parasitic_object(int16_t) {}
int16_t default_new_local_projectile_group(int16_t, const world_point3d *, int16_t, angle, int16_t, int16_t) { return NONE; }
void default_turn_off_local_projectile_group(int16_t) {}
void default_set_local_projectile_group_monster(int16_t, int16_t) {}
bool default_local_projectile_group_uses_owner_colors(int16_t, int16_t) { return false; }
int16_t default_local_projectile_group_type(tag) { return NONE; }
void default_show_censored_death(int16_t) {}
bool default_generate_point_of_retreat(int16_t, const world_point2d *, world_point2d *, angle *) { return false; }
void default_make_monster_celebrate(int16_t) {}

const monster_services default_monster_services = {
	default_set_monster_action,
	default_set_most_appropriate_monster_action,
	default_make_monster_taunt,
	default_build_cell_impassability_flags,
	default_closest_most_appropriate_target,
	default_try_and_switch_target_indexes,
	default_give_artifacts_from_projectile_group,
	default_get_monster_artifact_charges,
	default_adjust_unit_statistics,
	default_move_unit_statistics,
	default_adjust_unit_statistics_for_elimination,
	default_adjust_damage_statistics_for_loss,
	default_get_monster_initializer,
	default_mark_monster_initializer_unused,
	default_remove_monster_index_from_current_selections,
	default_adjust_damage_statistics,
	default_set_monster_waypoints,
	default_set_monster_target_location,
	default_check_for_object_obstruction,
	default_check_for_ground_obstruction,
	default_new_projectile_group,
	default_new_projectile_group_part,
	default_drop_object_as_projectile,
	default_projectile_class,
	default_fade_object,
	default_set_fade_monster,
	default_delete_parasitic_object,
	default_new_local_projectile_group,
	default_turn_off_local_projectile_group,
	default_set_local_projectile_group_monster,
	default_local_projectile_group_uses_owner_colors,
	default_local_projectile_group_type,
	default_show_censored_death,
	default_generate_point_of_retreat,
	default_make_monster_celebrate,
};

monster_services monster_services_globals = default_monster_services;

} // namespace

void register_monster_services(const monster_services *services)
{
	if (!services)
	{
		monster_services_globals = default_monster_services;
		return;
	}
	monster_services &table = monster_services_globals;
	if (services->set_monster_action) table.set_monster_action = services->set_monster_action;
	if (services->set_most_appropriate_monster_action) table.set_most_appropriate_monster_action = services->set_most_appropriate_monster_action;
	if (services->make_monster_taunt) table.make_monster_taunt = services->make_monster_taunt;
	if (services->build_cell_impassability_flags) table.build_cell_impassability_flags = services->build_cell_impassability_flags;
	if (services->closest_most_appropriate_target) table.closest_most_appropriate_target = services->closest_most_appropriate_target;
	if (services->try_and_switch_target_indexes) table.try_and_switch_target_indexes = services->try_and_switch_target_indexes;
	if (services->give_artifacts_from_projectile_group) table.give_artifacts_from_projectile_group = services->give_artifacts_from_projectile_group;
	if (services->get_monster_artifact_charges) table.get_monster_artifact_charges = services->get_monster_artifact_charges;
	if (services->adjust_unit_statistics) table.adjust_unit_statistics = services->adjust_unit_statistics;
	if (services->move_unit_statistics) table.move_unit_statistics = services->move_unit_statistics;
	if (services->adjust_unit_statistics_for_elimination) table.adjust_unit_statistics_for_elimination = services->adjust_unit_statistics_for_elimination;
	if (services->adjust_damage_statistics_for_loss) table.adjust_damage_statistics_for_loss = services->adjust_damage_statistics_for_loss;
	if (services->get_monster_initializer) table.get_monster_initializer = services->get_monster_initializer;
	if (services->mark_monster_initializer_unused) table.mark_monster_initializer_unused = services->mark_monster_initializer_unused;
	if (services->remove_monster_index_from_current_selections) table.remove_monster_index_from_current_selections = services->remove_monster_index_from_current_selections;
	if (services->adjust_damage_statistics) table.adjust_damage_statistics = services->adjust_damage_statistics;
	if (services->set_monster_waypoints) table.set_monster_waypoints = services->set_monster_waypoints;
	if (services->set_monster_target_location) table.set_monster_target_location = services->set_monster_target_location;
	if (services->check_for_object_obstruction) table.check_for_object_obstruction = services->check_for_object_obstruction;
	if (services->check_for_ground_obstruction) table.check_for_ground_obstruction = services->check_for_ground_obstruction;
	if (services->new_projectile_group) table.new_projectile_group = services->new_projectile_group;
	if (services->new_projectile_group_part) table.new_projectile_group_part = services->new_projectile_group_part;
	if (services->drop_object_as_projectile) table.drop_object_as_projectile = services->drop_object_as_projectile;
	if (services->projectile_class) table.projectile_class = services->projectile_class;
	if (services->fade_object) table.fade_object = services->fade_object;
	if (services->set_fade_monster) table.set_fade_monster = services->set_fade_monster;
	if (services->delete_parasitic_object) table.delete_parasitic_object = services->delete_parasitic_object;
	if (services->new_local_projectile_group) table.new_local_projectile_group = services->new_local_projectile_group;
	if (services->turn_off_local_projectile_group) table.turn_off_local_projectile_group = services->turn_off_local_projectile_group;
	if (services->set_local_projectile_group_monster) table.set_local_projectile_group_monster = services->set_local_projectile_group_monster;
	if (services->local_projectile_group_uses_owner_colors) table.local_projectile_group_uses_owner_colors = services->local_projectile_group_uses_owner_colors;
	if (services->local_projectile_group_type) table.local_projectile_group_type = services->local_projectile_group_type;
	if (services->show_censored_death) table.show_censored_death = services->show_censored_death;
	if (services->generate_point_of_retreat) table.generate_point_of_retreat = services->generate_point_of_retreat;
	if (services->make_monster_celebrate) table.make_monster_celebrate = services->make_monster_celebrate;
}

const monster_services *get_monster_services(void)
{
	return &monster_services_globals;
}
