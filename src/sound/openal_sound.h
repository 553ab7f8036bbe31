// openal_sound: the sound manager's back end on OpenAL 1.1, loaded at run
// time.
//
// The library is opened with dlopen (never linked), so that the game runs
// silent where it is missing: the first of "libopenal.so", ".so.1", ".so.0"
// that opens with immediate binding, its 65 entry points resolved by name,
// and the nine of the EFX extension through alGetProcAddress when the
// device offers "ALC_EXT_EFX". Each of the eight channels is one source with
// two buffers; distance attenuation is off (the manager computes volumes);
// a positioned sound sends to the map's reverb when the device has EFX and
// the sound preferences ask for positional audio.
//
// Coordinates: a world position (x, y, z), 512 to a cell, is the OpenAL
// vector (-x / 512, z / 512, y / 512); the listener faces (-cos a, 0, sin a)
// with (0, 1, 0) up, a being its yaw.
//
// State: al_globals, for the run (the device and context while initialized,
// the channels from initialize_channels to dispose_channels, the reverb for
// a map). Main thread only; OpenAL mixes on threads of its own.
#pragma once

#include <cstdint>
#include <vector>

#include "sound_manager.h"

enum
{
	NUMBER_OF_OPENAL_FUNCTIONS = 65,
	NUMBER_OF_OPENAL_EFX_FUNCTIONS = 9,
	EAX_ENVIRONMENT_COUNT = 26
};

// The 65 names, in the order they are looked up.
extern const char *const ALsymbols[NUMBER_OF_OPENAL_FUNCTIONS];
// The EFX names, looked up with alGetProcAddress.
extern const char *const ALEFXsymbols[NUMBER_OF_OPENAL_EFX_FUNCTIONS];

// The table of the OpenAL back end.
const platform_sound_impl *get_openal_back_end(void);

// Loads the library once: `names` (none: the three standard names) are
// tried in order. False, with the log's warning, when none opens or a name
// is missing.
bool load_openal(const std::vector<const char *> *names = nullptr);
// Clears the function table and closes the library.
void unload_openal(void);
// The names load_openal tries next (tests point it at a library of theirs).
void set_openal_library_names(const std::vector<const char *> &names);

// What the back end runs on now (tests).
bool openal_efx_initialized(void);
bool openal_reverb_initialized(void);
