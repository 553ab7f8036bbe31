// services_metaserver: what the world and the units need of the online
// lobby client (subsystem 10).
//
// The lobby client is built later and registers with
// register_metaserver_services; until then (and headless) it is never
// connected. Same pattern as services_sound.h.
#pragma once

#include <cstdint>

struct metaserver_services
{
	// whether the online lobby is connected (connection state 2)
	bool (*metaserver_connected)(void);
};

void register_metaserver_services(const metaserver_services *services);
// The live table (tests check what registration filled).
const metaserver_services *get_metaserver_services(void);
bool metaserver_connected(void);
