// units_registration: every hook the units give the world, in one place.
#include "units_registration.h"

#include "formations.h"
#include "world_digest.h"

#include "lockstep.h"

// The units' lock-step records, module by module, in a fixed order.
static void units_add_to_digest(world_digest *digest)
{
	formations_add_to_digest(digest);
}

void register_units_with_world(void)
{
	// Modules add their registrations here as they land.
	register_units_digest(units_add_to_digest);
}
