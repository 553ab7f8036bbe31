// sound_registration: the sound subsystem's registration.
#include "sound_registration.h"

#include "collections.h"
#include "services_sound.h"
#include "sound_definitions.h"
#include "sound_manager.h"

void register_sound_with_world(const platform_sound_impl *back_end)
{
	register_sound_definition_kinds();
	set_sound_back_end(back_end);

	sound_services services = {};
	sound_manager_fill_services(&services);
	register_sound_services(&services);

	shapes_hooks shapes = *shapes_get_hooks();
	shapes.sound_definition_index = sound_tag_to_sound_index;
	shapes_set_hooks(&shapes);
}
