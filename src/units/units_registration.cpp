// units_registration: every hook the units give the world, in one place.
#include "units_registration.h"

#include "world_digest.h"

#include "lockstep.h"

void register_units_with_world(void)
{
	// Modules add their registrations here as they land.
}
