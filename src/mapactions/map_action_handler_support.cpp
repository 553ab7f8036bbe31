// map_action_handler_support: subject units and unit lists.
#include "map_action_handler_support.h"

#include "monsters.h"

#include "lockstep.h"

int16_t map_action_subject_units(int16_t action_index, uint32_t field_name, int16_t *indexes, int16_t maximum)
{
	int16_t identifiers[MAXIMUM_SUBJECT_UNITS];
	const int32_t count = get_combined_map_action_parameter(action_index, field_name, _parameter_monster_identifier, identifiers,
		maximum < MAXIMUM_SUBJECT_UNITS ? maximum : int16_t(MAXIMUM_SUBJECT_UNITS));
	return monster_identifiers_to_monster_indexes(identifiers, indexes, int16_t(count));
}

void map_action_set_unit_list(int16_t action_index, uint32_t field_name, const int16_t *indexes, int16_t count)
{
	int16_t identifiers[MAXIMUM_SUBJECT_UNITS];
	const int16_t stored = monster_indexes_to_monster_identifiers(indexes, identifiers, count);
	set_unique_map_action_parameter(action_index, field_name, _parameter_monster_identifier, stored, identifiers);
}
