// services_metaserver: never connected until the lobby client registers.
#include "services_metaserver.h"

#include "lockstep.h"

// Answers whether the lobby is connected through a one-slot table, which says false until
// registration supplies a non-null procedure.
static bool default_metaserver_connected(void) { return false; }

static metaserver_services metaserver_services_globals = {
	default_metaserver_connected,
};

void register_metaserver_services(const metaserver_services *services)
{
	if (services->metaserver_connected) metaserver_services_globals.metaserver_connected = services->metaserver_connected;
}

// Points at the table itself, so later registrations show through it.
const metaserver_services *get_metaserver_services(void) { return &metaserver_services_globals; }

bool metaserver_connected(void)
{
	return metaserver_services_globals.metaserver_connected();
}
