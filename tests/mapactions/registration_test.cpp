// Registration leaves no map-action service of the world at its default.
#include <gtest/gtest.h>

#include "mapactions_registration.h"
#include "services_map_actions.h"

TEST(map_actions_registration, every_service_slot_is_filled)
{
	register_map_actions_with_world();
	EXPECT_EQ(map_action_services_left_at_default(), 0);
}
