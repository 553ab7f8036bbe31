// monster_services: the defaults, until the modules register.
#include "monster_services.h"

#include "monsters.h"

#include "lockstep.h"

namespace {

void default_give_artifacts_from_projectile_group(int16_t, int16_t) {}
int16_t default_get_monster_artifact_charges(int16_t) { return 0; }
void default_adjust_unit_statistics(int16_t, int16_t, int16_t) {}
void default_move_unit_statistics(int16_t, int16_t, int16_t) {}
void default_adjust_unit_statistics_for_elimination(int16_t, int16_t) {}
void default_adjust_damage_statistics_for_loss(int16_t, int16_t) {}
// Null here means that no veteran is available, so a caller has to test the result before reading
// through it.
const monster_initializer *default_get_monster_initializer(int16_t) { return nullptr; }
void default_mark_monster_initializer_unused(const monster_initializer *) {}
void default_remove_monster_index_from_current_selections(int16_t, uint16_t) {}
void default_adjust_damage_statistics(int16_t, int16_t, int16_t, bool, bool, bool, bool, int16_t) {}
// NONE tells the caller that no group was made, so the result must be checked before it is used as
// an index.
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

// The entries are positional and must follow the field order of monster_services. The compiler
// catches a swap only where signatures differ: adjust_unit_statistics and move_unit_statistics
// both take three int16_t, so exchanging them would build and misroute calls. An entry left off
// the end would become null.
const monster_services default_monster_services = {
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
};

// No entry here is ever null: the copy starts full, and registration writes only non-null pointers
// or the whole default table.
monster_services monster_services_globals = default_monster_services;

} // namespace

// Copies the pointers out one by one, so the caller's struct need not outlive the call. Slots the
// caller does not supply must be null, because an uninitialised one would be taken as a procedure.
void register_monster_services(const monster_services *services)
{
	if (!services)
	{
		// Resets every slot at once, including those registered by other modules.
		monster_services_globals = default_monster_services;
		return;
	}
	monster_services &table = monster_services_globals;
	// A null slot leaves the current entry alone, which may come from an earlier registration. If
	// one call supplies only fade_object and a second only projectile_class, both stay in place;
	// where two calls supply the same slot, the later one wins.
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
	if (services->new_projectile_group) table.new_projectile_group = services->new_projectile_group;
	if (services->new_projectile_group_part) table.new_projectile_group_part = services->new_projectile_group_part;
	if (services->drop_object_as_projectile) table.drop_object_as_projectile = services->drop_object_as_projectile;
	if (services->projectile_class) table.projectile_class = services->projectile_class;
	if (services->fade_object) table.fade_object = services->fade_object;
	if (services->set_fade_monster) table.set_fade_monster = services->set_fade_monster;
	if (services->delete_parasitic_object) table.delete_parasitic_object = services->delete_parasitic_object;
	// The index returned by this slot is what the next two slots take, so the three belong to one
	// implementation and should be registered together.
	if (services->new_local_projectile_group) table.new_local_projectile_group = services->new_local_projectile_group;
	if (services->turn_off_local_projectile_group) table.turn_off_local_projectile_group = services->turn_off_local_projectile_group;
	if (services->set_local_projectile_group_monster) table.set_local_projectile_group_monster = services->set_local_projectile_group_monster;
	if (services->local_projectile_group_uses_owner_colors) table.local_projectile_group_uses_owner_colors = services->local_projectile_group_uses_owner_colors;
	if (services->local_projectile_group_type) table.local_projectile_group_type = services->local_projectile_group_type;
	// A slot added to the struct needs its own line in this list as well as a default; without the
	// line, a registered procedure would be silently ignored.
	if (services->show_censored_death) table.show_censored_death = services->show_censored_death;
}

const monster_services *get_monster_services(void)
{
	// The address stays the same for the whole run, but a single function pointer copied out of
	// the table does not follow later registrations.
	return &monster_services_globals;
}
