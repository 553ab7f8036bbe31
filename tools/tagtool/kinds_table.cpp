// The one list of kind files: each registers its rows here, one line each.
#include "tagtool_kinds.h"

// The functions are declared here and not in a shared header, so each name must match its
// definition exactly; a mismatch shows up only when linking.
void tagtool_register_raw_kinds(void);
void tagtool_register_strings_kinds(void);
void tagtool_register_collections_kinds(void);
void tagtool_register_fonts_kinds(void);
void tagtool_register_bitmaps_kinds(void);
void tagtool_register_formations_kinds(void);
void tagtool_register_units_kinds(void);
void tagtool_register_observer_kinds(void);
void tagtool_register_mesh_kinds(void);
void tagtool_register_models_kinds(void);
void tagtool_register_projectiles_kinds(void);
void tagtool_register_scenery_kinds(void);
void tagtool_register_effects_kinds(void);
void tagtool_register_dialogs_kinds(void);
void tagtool_register_sounds_kinds(void);
void tagtool_register_autohost_kinds(void);

// A new kind file needs both a declaration above and a call here; without the call it still
// builds, but its kinds stay unknown to the registry. Call this before encoding or decoding,
// because some kinds look up others, or themselves, by name while they work: preferences asks for
// "raw", and the sound list decoder for "sound list".
void tagtool_register_all_kinds(void)
{
	tagtool_register_raw_kinds(); // kinds_raw.cpp
	tagtool_register_strings_kinds(); // kinds_strings.cpp
	tagtool_register_collections_kinds(); // kinds_collections.cpp
	tagtool_register_fonts_kinds(); // kinds_fonts.cpp
	tagtool_register_bitmaps_kinds(); // kinds_bitmaps.cpp
	tagtool_register_formations_kinds(); // kinds_formations.cpp
	tagtool_register_units_kinds(); // kinds_units.cpp
	tagtool_register_observer_kinds(); // kinds_observer.cpp
	tagtool_register_mesh_kinds(); // kinds_mesh.cpp
	tagtool_register_models_kinds(); // kinds_models.cpp
	tagtool_register_projectiles_kinds(); // kinds_projectiles.cpp
	tagtool_register_scenery_kinds(); // kinds_scenery.cpp
	tagtool_register_effects_kinds(); // kinds_effects.cpp
	tagtool_register_dialogs_kinds(); // kinds_dialogs.cpp
	tagtool_register_sounds_kinds(); // kinds_sounds.cpp
	tagtool_register_autohost_kinds(); // kinds_autohost.cpp
}
