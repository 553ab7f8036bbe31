// openal_sound: the OpenAL back end, its library loaded at run time.
#include "openal_sound.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/efx-presets.h>
#include <AL/efx.h>

#include "errors.h"
#include "mesh.h"
#include "sound_definitions.h"

namespace
{

// The 65 entry points, in lookup order: type and name.
#define OPENAL_FUNCTIONS(X) \
	X(LPALENABLE, alEnable) X(LPALDISABLE, alDisable) X(LPALISENABLED, alIsEnabled) X(LPALGETBOOLEAN, alGetBoolean) \
	X(LPALGETINTEGER, alGetInteger) X(LPALGETFLOAT, alGetFloat) X(LPALGETDOUBLE, alGetDouble) X(LPALGETBOOLEANV, alGetBooleanv) \
	X(LPALGETINTEGERV, alGetIntegerv) X(LPALGETFLOATV, alGetFloatv) X(LPALGETDOUBLEV, alGetDoublev) X(LPALGETSTRING, alGetString) \
	X(LPALGETERROR, alGetError) X(LPALISEXTENSIONPRESENT, alIsExtensionPresent) X(LPALGETPROCADDRESS, alGetProcAddress) \
	X(LPALGETENUMVALUE, alGetEnumValue) X(LPALLISTENERI, alListeneri) X(LPALLISTENERF, alListenerf) X(LPALLISTENER3F, alListener3f) \
	X(LPALLISTENERFV, alListenerfv) X(LPALGETLISTENERI, alGetListeneri) X(LPALGETLISTENERF, alGetListenerf) \
	X(LPALGETLISTENER3F, alGetListener3f) X(LPALGETLISTENERFV, alGetListenerfv) X(LPALGENSOURCES, alGenSources) \
	X(LPALDELETESOURCES, alDeleteSources) X(LPALISSOURCE, alIsSource) X(LPALSOURCEI, alSourcei) X(LPALSOURCEF, alSourcef) \
	X(LPALSOURCE3F, alSource3f) X(LPALSOURCEFV, alSourcefv) X(LPALGETSOURCEI, alGetSourcei) X(LPALGETSOURCEF, alGetSourcef) \
	X(LPALGETSOURCEFV, alGetSourcefv) X(LPALSOURCEPLAYV, alSourcePlayv) X(LPALSOURCESTOPV, alSourceStopv) \
	X(LPALSOURCEPLAY, alSourcePlay) X(LPALSOURCEPAUSE, alSourcePause) X(LPALSOURCESTOP, alSourceStop) X(LPALGENBUFFERS, alGenBuffers) \
	X(LPALDELETEBUFFERS, alDeleteBuffers) X(LPALISBUFFER, alIsBuffer) X(LPALBUFFERDATA, alBufferData) X(LPALGETBUFFERI, alGetBufferi) \
	X(LPALGETBUFFERF, alGetBufferf) X(LPALSOURCEQUEUEBUFFERS, alSourceQueueBuffers) X(LPALSOURCEUNQUEUEBUFFERS, alSourceUnqueueBuffers) \
	X(LPALDISTANCEMODEL, alDistanceModel) X(LPALDOPPLERFACTOR, alDopplerFactor) X(LPALDOPPLERVELOCITY, alDopplerVelocity) \
	X(LPALCGETSTRING, alcGetString) X(LPALCGETINTEGERV, alcGetIntegerv) X(LPALCOPENDEVICE, alcOpenDevice) \
	X(LPALCCLOSEDEVICE, alcCloseDevice) X(LPALCCREATECONTEXT, alcCreateContext) X(LPALCMAKECONTEXTCURRENT, alcMakeContextCurrent) \
	X(LPALCPROCESSCONTEXT, alcProcessContext) X(LPALCGETCURRENTCONTEXT, alcGetCurrentContext) \
	X(LPALCGETCONTEXTSDEVICE, alcGetContextsDevice) X(LPALCSUSPENDCONTEXT, alcSuspendContext) \
	X(LPALCDESTROYCONTEXT, alcDestroyContext) X(LPALCGETERROR, alcGetError) X(LPALCISEXTENSIONPRESENT, alcIsExtensionPresent) \
	X(LPALCGETPROCADDRESS, alcGetProcAddress) X(LPALCGETENUMVALUE, alcGetEnumValue)

// Kept apart from the core list because these are looked up through alGetProcAddress once a
// context is current, and a missing one costs the reverb, not the whole back end.
#define OPENAL_EFX_FUNCTIONS(X) \
	X(LPALSOURCE3I, alSource3i) X(LPALGENEFFECTS, alGenEffects) X(LPALDELETEEFFECTS, alDeleteEffects) X(LPALEFFECTF, alEffectf) \
	X(LPALEFFECTFV, alEffectfv) X(LPALEFFECTI, alEffecti) X(LPALGENAUXILIARYEFFECTSLOTS, alGenAuxiliaryEffectSlots) \
	X(LPALDELETEAUXILIARYEFFECTSLOTS, alDeleteAuxiliaryEffectSlots) X(LPALAUXILIARYEFFECTSLOTI, alAuxiliaryEffectSloti)

// Each pair becomes a function pointer named after its entry point, so that a call reads as
// al.alSourcei(...).
#define OPENAL_MEMBER(type, name) type name;
struct OPENALFNTABLE
{
	OPENAL_FUNCTIONS(OPENAL_MEMBER)
	OPENAL_EFX_FUNCTIONS(OPENAL_MEMBER)
};
#undef OPENAL_MEMBER

enum
{
	// One buffer can play while the other waits behind it, which lets a sound continue without a
	// break.
	BUFFERS_PER_CHANNEL = 2,
	// Given to OpenAL for each buffer. openal_channel_buffer turns away sounds of another rate,
	// which would play at the wrong speed.
	OPENAL_SAMPLE_RATE = 22050,
	WORLD_UNITS_PER_OPENAL_UNIT = 512
};

// Tried in this order, and the first that opens is used.
const char *const default_library_names[] = {"libopenal.so", "libopenal.so.1", "libopenal.so.0"};
constexpr char GENERIC_SOFTWARE_DEVICE[] = "Generic Software";

// A stack of buffer names. Entries at or beyond size are stale and must not be used.
struct buffer_queue
{
	ALuint buffers[BUFFERS_PER_CHANNEL];
	int32_t size; // free buffers, taken from and given back to the end
};

// One OpenAL source with its two buffers. `buffers` holds both names for as long as the channel
// exists, for deletion, while `free_buffers` holds those not queued on the source at the moment.
struct channel_data
{
	int16_t state; // as last computed
	bool reverb_enabled; // the source sends to the reverb's slot
	ALuint source;
	ALuint buffers[BUFFERS_PER_CHANNEL];
	buffer_queue free_buffers;
};

// The state of one open device, cleared as a whole by initialize_openal_manager. What must outlive
// that belongs in openal_library_data.
struct al_globals_data
{
	bool initialized; // the device and context are open
	uint32_t sound_pref_flags;
	bool efx_initialized;
	bool reverb_initialized;
	ALuint reverb_effect_slot, reverb_effect;
	channel_data channels[TOTAL_NUMBER_OF_SOUND_CHANNELS];
	ALCdevice *device;
	ALCcontext *context;
};

// For the run: the library and its functions.
struct openal_library_data
{
	// Null means that the table is empty and no function in it may be called.
	void *library;
	OPENALFNTABLE table;
	std::vector<const char *> names; // tried by load_openal; empty: the standard three
};

al_globals_data al_globals = {};
openal_library_data openal_library = {};
// A reference, so clearing or filling the table in openal_library changes what calls through `al`
// reach.
OPENALFNTABLE &al = openal_library.table;

// The published presets, by EAX environment number.
const EFXEAXREVERBPROPERTIES reverb_presets[EAX_ENVIRONMENT_COUNT] = {
	EFX_REVERB_PRESET_GENERIC, EFX_REVERB_PRESET_PADDEDCELL, EFX_REVERB_PRESET_ROOM, EFX_REVERB_PRESET_BATHROOM,
	EFX_REVERB_PRESET_LIVINGROOM, EFX_REVERB_PRESET_STONEROOM, EFX_REVERB_PRESET_AUDITORIUM, EFX_REVERB_PRESET_CONCERTHALL,
	EFX_REVERB_PRESET_CAVE, EFX_REVERB_PRESET_ARENA, EFX_REVERB_PRESET_HANGAR, EFX_REVERB_PRESET_CARPETEDHALLWAY,
	EFX_REVERB_PRESET_HALLWAY, EFX_REVERB_PRESET_STONECORRIDOR, EFX_REVERB_PRESET_ALLEY, EFX_REVERB_PRESET_FOREST,
	EFX_REVERB_PRESET_CITY, EFX_REVERB_PRESET_MOUNTAINS, EFX_REVERB_PRESET_QUARRY, EFX_REVERB_PRESET_PLAIN,
	EFX_REVERB_PRESET_PARKINGLOT, EFX_REVERB_PRESET_SEWERPIPE, EFX_REVERB_PRESET_UNDERWATER, EFX_REVERB_PRESET_DRUGGED,
	EFX_REVERB_PRESET_DIZZY, EFX_REVERB_PRESET_PSYCHOTIC};

void log_line(const char *text)
{
	log_message(nullptr, 0, "%s", text);
}

float world_to_openal(int32_t distance)
{
	// Both sides are converted before the division so that fractions survive: 256 becomes 0.5 and
	// 1280 becomes 2.5.
	return float(distance) / float(WORLD_UNITS_PER_OPENAL_UNIT);
}

// A value of the map's header, or the preset's where it is not a number.
float clamped_or_preset(float value, float minimum, float maximum, float preset)
{
	// A NaN compares false with both limits and would pass through std::clamp unchanged, so it is
	// caught first. Infinities also take the preset and not a limit.
	if (!std::isfinite(value)) return preset;
	return std::clamp(value, minimum, maximum);
}

channel_data *channel_of(int16_t channel)
{
	// Callers treat null as nothing to do, so a bad channel number never indexes the array.
	return channel >= 0 && channel < TOTAL_NUMBER_OF_SOUND_CHANNELS ? &al_globals.channels[channel] : nullptr;
}

// Processed buffers come back; the state follows the free ones.
void update_channel(channel_data *channel)
{
	// Stays 0 if the query fails, and then no buffer is taken back.
	ALint processed = 0;
	al.alGetSourcei(channel->source, AL_BUFFERS_PROCESSED, &processed);
	// The size test keeps the free list within its array whatever count the library reports.
	while (processed-- > 0 && channel->free_buffers.size < BUFFERS_PER_CHANNEL)
	{
		ALuint buffer = 0;
		al.alSourceUnqueueBuffers(channel->source, 1, &buffer);
		channel->free_buffers.buffers[channel->free_buffers.size++] = buffer;
	}
	const int32_t free = channel->free_buffers.size;
	// Two free buffers mean nothing is queued, one free means a sound is queued with room for
	// another, and none free means the channel must wait.
	channel->state = free >= BUFFERS_PER_CHANNEL ? _sound_channel_idle : free == 1 ? _sound_channel_busy : _sound_channel_busy_and_full;
}

void detach_channels_from_reverb(void)
{
	// Sources are attached to the slot only while the reverb is initialized, so otherwise there is
	// nothing to undo.
	if (!al_globals.reverb_initialized) return;
	for (channel_data &channel : al_globals.channels)
	{
		if (!channel.reverb_enabled) continue;
		al.alSource3i(channel.source, AL_AUXILIARY_SEND_FILTER, AL_EFFECTSLOT_NULL, 0, AL_FILTER_NULL);
		channel.reverb_enabled = false;
	}
}

// The order matters: OpenAL refuses to delete a slot that a source still sends to or an effect
// slot in use, so the sources are detached and the effect is unloaded first. It also cleans up
// after a partial initialize_reverb, where a name of 0 marks what was not created.
void shutdown_reverb(void)
{
	detach_channels_from_reverb();
	if (al_globals.efx_initialized)
	{
		if (al_globals.reverb_effect_slot) al.alAuxiliaryEffectSloti(al_globals.reverb_effect_slot, AL_EFFECTSLOT_EFFECT, AL_EFFECT_NULL);
		if (al_globals.reverb_effect) al.alDeleteEffects(1, &al_globals.reverb_effect);
		if (al_globals.reverb_effect_slot) al.alDeleteAuxiliaryEffectSlots(1, &al_globals.reverb_effect_slot);
	}
	al_globals.reverb_effect = al_globals.reverb_effect_slot = 0;
	al_globals.reverb_initialized = false;
}

bool initialize_reverb(void)
{
	// Clears any error left by earlier calls, so that the next check speaks for the slot alone.
	al.alGetError();
	al.alGenAuxiliaryEffectSlots(1, &al_globals.reverb_effect_slot);
	// Set back to 0 on failure so that shutdown_reverb does not delete a name that was never made.
	if (al.alGetError() != AL_NO_ERROR) al_globals.reverb_effect_slot = 0;
	else
	{
		al.alGenEffects(1, &al_globals.reverb_effect);
		if (al.alGetError() != AL_NO_ERROR) al_globals.reverb_effect = 0;
		else
		{
			// Having the effect functions does not promise this effect type. If it is refused,
			// both objects are released again and the game goes on without reverb.
			al.alEffecti(al_globals.reverb_effect, AL_EFFECT_TYPE, AL_EFFECT_EAXREVERB);
			if (al.alGetError() == AL_NO_ERROR)
			{
				al_globals.reverb_initialized = true;
				return true;
			}
		}
	}
	shutdown_reverb();
	return false;
}

// Fills the effect from the preset, except for gain, decay time and high-frequency decay ratio,
// which come from the map's header within limits. A header volume of 0.8, for example, is used as
// 0.5.
void set_reverb_parameters(const mesh_header *header, const EFXEAXREVERBPROPERTIES &preset)
{
	const ALuint effect = al_globals.reverb_effect;
	al.alEffectf(effect, AL_EAXREVERB_DENSITY, preset.flDensity);
	al.alEffectf(effect, AL_EAXREVERB_DIFFUSION, preset.flDiffusion);
	al.alEffectf(effect, AL_EAXREVERB_GAIN, clamped_or_preset(header->reverb_volume, 0.0f, 0.5f, preset.flGain));
	al.alEffectf(effect, AL_EAXREVERB_GAINHF, preset.flGainHF);
	al.alEffectf(effect, AL_EAXREVERB_GAINLF, preset.flGainLF);
	al.alEffectf(effect, AL_EAXREVERB_DECAY_TIME, clamped_or_preset(header->reverb_decay_time, 0.1f, 20.0f, preset.flDecayTime));
	al.alEffectf(effect, AL_EAXREVERB_DECAY_HFRATIO, clamped_or_preset(header->reverb_damping, 0.1f, 2.0f, preset.flDecayHFRatio));
	al.alEffectf(effect, AL_EAXREVERB_DECAY_LFRATIO, preset.flDecayLFRatio);
	al.alEffectf(effect, AL_EAXREVERB_REFLECTIONS_GAIN, preset.flReflectionsGain);
	al.alEffectf(effect, AL_EAXREVERB_REFLECTIONS_DELAY, preset.flReflectionsDelay);
	al.alEffectfv(effect, AL_EAXREVERB_REFLECTIONS_PAN, preset.flReflectionsPan);
	al.alEffectf(effect, AL_EAXREVERB_LATE_REVERB_GAIN, preset.flLateReverbGain);
	al.alEffectf(effect, AL_EAXREVERB_LATE_REVERB_DELAY, preset.flLateReverbDelay);
	al.alEffectfv(effect, AL_EAXREVERB_LATE_REVERB_PAN, preset.flLateReverbPan);
	al.alEffectf(effect, AL_EAXREVERB_ECHO_TIME, preset.flEchoTime);
	al.alEffectf(effect, AL_EAXREVERB_ECHO_DEPTH, preset.flEchoDepth);
	al.alEffectf(effect, AL_EAXREVERB_MODULATION_TIME, preset.flModulationTime);
	al.alEffectf(effect, AL_EAXREVERB_MODULATION_DEPTH, preset.flModulationDepth);
	al.alEffectf(effect, AL_EAXREVERB_AIR_ABSORPTION_GAINHF, preset.flAirAbsorptionGainHF);
	al.alEffectf(effect, AL_EAXREVERB_HFREFERENCE, preset.flHFReference);
	al.alEffectf(effect, AL_EAXREVERB_LFREFERENCE, preset.flLFReference);
	al.alEffectf(effect, AL_EAXREVERB_ROOM_ROLLOFF_FACTOR, preset.flRoomRolloffFactor);
	al.alEffecti(effect, AL_EAXREVERB_DECAY_HFLIMIT, preset.iDecayHFLimit);
	// A slot takes a copy of the effect's values when the effect is attached, so this must come
	// last and be repeated after each change, or the new values are not heard.
	al.alAuxiliaryEffectSloti(al_globals.reverb_effect_slot, AL_EFFECTSLOT_EFFECT, ALint(effect));
}

// A context must not be current when it is destroyed, and a device is closed after its contexts.
// The pointers are cleared so that a second call does nothing. The library must still be loaded,
// since all these calls go through its table.
void close_device(void)
{
	if (al_globals.context)
	{
		al.alcMakeContextCurrent(nullptr);
		al.alcDestroyContext(al_globals.context);
	}
	if (al_globals.device) al.alcCloseDevice(al_globals.device);
	al_globals.context = nullptr;
	al_globals.device = nullptr;
}

// ---------------------------------------------------------------- the table's operations

bool initialize_openal_manager(void)
{
	// Forgets all earlier state without releasing it, so a previous device must have been disposed
	// of first.
	al_globals = al_globals_data{};
	log_line("Initializing sound with OpenAL...");
	bool success = load_openal();
	if (success)
	{
		al_globals.device = al.alcOpenDevice(GENERIC_SOFTWARE_DEVICE);
		// The named device is a preference. Null asks for the system's default.
		if (!al_globals.device) al_globals.device = al.alcOpenDevice(nullptr);
		if (al_globals.device) al_globals.context = al.alcCreateContext(al_globals.device, nullptr);
		// The context is made current here because the source, buffer and listener calls that
		// follow act on the current one.
		success = al_globals.context && al.alcMakeContextCurrent(al_globals.context);
	}
	if (!success)
	{
		// Closing comes before unloading, which empties the table that close_device calls through.
		if (openal_library.library) close_device();
		unload_openal();
		log_line("OpenAL initialization failed.");
		return false;
	}
	if (al.alcIsExtensionPresent(al_globals.device, "ALC_EXT_EFX"))
	{
		// One missing function is enough to leave efx_initialized false, so the reverb code can
		// call all of them without testing each.
		bool found = true;
#define OPENAL_RESOLVE_EFX(type, name) \
	al.name = reinterpret_cast<type>(al.alGetProcAddress(#name)); \
	found = found && al.name;
		OPENAL_EFX_FUNCTIONS(OPENAL_RESOLVE_EFX)
#undef OPENAL_RESOLVE_EFX
		al_globals.efx_initialized = found;
	}
	// Turns off OpenAL's own fading with distance. A source's loudness then comes from the volume
	// given to openal_channel_update, while its position still sets the direction.
	al.alDistanceModel(AL_NONE);
	al_globals.initialized = true;
	log_line("OpenAL initialized successfully.");
	return true;
}

bool initialize_openal_channels(uint32_t flags)
{
	// Kept for initialize_openal_mesh_parameters, which reads the positional audio flag from it at
	// each map.
	al_globals.sound_pref_flags = flags;
	toggle_3D_sound(true);
	vael_assert(al_globals.initialized);
	if (!al_globals.initialized) return false;
	for (channel_data &channel : al_globals.channels)
	{
		// Overwrites the old names, so channels in use must go through dispose_openal_channels
		// before this is called again.
		channel = channel_data{};
		al.alGenSources(1, &channel.source);
		al.alGenBuffers(BUFFERS_PER_CHANNEL, channel.buffers);
		for (int32_t i = 0; i < BUFFERS_PER_CHANNEL; ++i) channel.free_buffers.buffers[i] = channel.buffers[i];
		// Both buffers start on the free list, which is what the idle state stands for.
		channel.free_buffers.size = BUFFERS_PER_CHANNEL;
		channel.state = _sound_channel_idle;
	}
	return true;
}

bool initialize_openal_mesh_parameters(void)
{
	const mesh_header *header = get_mesh_header();
	// Reverb is optional: each path of this function returns true, so a map without it does not
	// count as a failure.
	if (!al_globals.initialized || !header) return true;
	// 1, 2. Compared unsigned: -1 is no reverb, any other value outside 0..25 none either.
	const uint32_t environment = uint32_t(header->reverb_environment);
	if (environment == 0xffffffffu || !(al_globals.sound_pref_flags & _sound_preferences_3D_positional_audio_flag)) return true;
	// A negative number other than -1 is caught here too: -2 becomes 0xfffffffe, far above the
	// last preset.
	if (environment >= EAX_ENVIRONMENT_COUNT)
	{
		shutdown_reverb();
		return true;
	}
	// 3, 4.
	if (!al_globals.reverb_initialized && (!al_globals.efx_initialized || !initialize_reverb())) return true;
	// The slot and effect are kept from map to map, and a later map just rewrites their values.
	set_reverb_parameters(header, reverb_presets[environment]);
	return true;
}

void dispose_openal_channels(void)
{
	if (!al_globals.initialized) return;
	// Done while the sources still exist, because detaching them from the slot needs their names.
	if (al_globals.reverb_initialized) shutdown_reverb();
	for (channel_data &channel : al_globals.channels)
	{
		// NONE marks a channel already disposed of, so a repeated call passes over it.
		if (channel.source == ALuint(NONE)) continue;
		al.alSourceStop(channel.source);
		// The source goes before its buffers: OpenAL does not delete a buffer that is still queued
		// on a source.
		al.alDeleteSources(1, &channel.source);
		al.alDeleteBuffers(BUFFERS_PER_CHANNEL, channel.buffers);
		channel.source = ALuint(NONE);
		for (ALuint &buffer : channel.buffers) buffer = ALuint(NONE);
		channel.free_buffers.size = 0;
	}
}

// Call dispose_openal_channels first. Once `initialized` is false it returns at once and would
// leave the sources and buffers undeleted.
void dispose_openal_manager(void)
{
	if (openal_library.library) close_device();
	al_globals.initialized = false;
	unload_openal();
}

void openal_manager_update(bool pre_update)
{
	// The work is done once per cycle, in the pass before the channels are updated.
	if (!pre_update || !al_globals.initialized) return;
	if (const world_location3d *listener = sound_listener())
	{
		al.alListenerf(AL_GAIN, 1.0f);
		const world_point3d &p = listener->position;
		// World x is negated, and world height z becomes OpenAL's y. A listener at (512, 1024,
		// 256) is placed at (-1.0, 0.5, 2.0). Sources must use the same mapping or directions come
		// out wrong.
		al.alListener3f(AL_POSITION, -world_to_openal(p.x), world_to_openal(p.z), world_to_openal(p.y));
		const world_vector3d &v = listener->velocity;
		al.alListener3f(AL_VELOCITY, -world_to_openal(v.i), world_to_openal(v.k), world_to_openal(v.j));
		// A full turn is 65536 yaw units, so 16384 is a quarter turn.
		const double a = double(listener->yaw) * 2.0 * M_PI / 65536.0;
		// Three numbers for forward, then three for up. Yaw 0 gives (-1, 0, 0), which is world +x
		// after the change of axes, and yaw 16384 gives (0, 0, 1), world +y.
		const ALfloat orientation[6] = {float(-std::cos(a)), 0.0f, float(std::sin(a)), 0.0f, 1.0f, 0.0f};
		al.alListenerfv(AL_ORIENTATION, orientation);
	}
	// Runs even without a listener, so that finished buffers come back and channels can turn idle.
	for (channel_data &channel : al_globals.channels) update_channel(&channel);
}

// Returns the stored state without asking OpenAL, so a sound that has just ended still counts as
// busy until the next update_channel. A channel number out of range reads as idle.
int16_t openal_channel_state(int16_t channel)
{
	const channel_data *data = channel_of(channel);
	return data ? data->state : int16_t(_sound_channel_idle);
}

void openal_channel_free(int16_t channel)
{
	channel_data *data = channel_of(channel);
	if (!data || !al_globals.initialized) return;
	// Stopping marks the queued buffers as processed, so the update that follows can take them all
	// back and leave the channel idle.
	al.alSourceStop(data->source);
	update_channel(data);
	if (data->state != _sound_channel_idle) log_message(VAEL_HERE, "assert: %s", "channel->state == _sound_channel_idle");
}

void openal_channel_update(int16_t channel, const sound_variables *variables, bool)
{
	channel_data *data = channel_of(channel);
	if (!data || !variables || !al_globals.initialized) return;
	// 1.
	if (al_globals.reverb_initialized && variables->bHasSource != data->reverb_enabled)
	{
		// Sent just when the setting changes. After shutdown_reverb has cleared reverb_enabled, a
		// placed sound is attached again here once the reverb is back.
		al.alSource3i(data->source, AL_AUXILIARY_SEND_FILTER, variables->bHasSource ? ALint(al_globals.reverb_effect_slot) : AL_EFFECTSLOT_NULL, 0,
			AL_FILTER_NULL);
		data->reverb_enabled = variables->bHasSource;
	}
	// 2.
	ALfloat position[3] = {0, 0, 0}, velocity[3] = {0, 0, 0};
	if (variables->bHasSource)
	{
		const world_location3d &location = variables->location;
		position[0] = -world_to_openal(location.position.x);
		position[1] = world_to_openal(location.position.z);
		position[2] = world_to_openal(location.position.y);
		velocity[0] = -world_to_openal(location.velocity.i);
		velocity[1] = world_to_openal(location.velocity.k);
		velocity[2] = world_to_openal(location.velocity.j);
	}
	// A sound without a place is relative to the listener and keeps the zero position, so it stays
	// centred however the listener moves or turns.
	al.alSourcei(data->source, AL_SOURCE_RELATIVE, variables->bHasSource ? AL_FALSE : AL_TRUE);
	// 3. OpenAL refuses a pitch of 0: at least 1/256; never above the recorded pitch.
	al.alSourcef(data->source, AL_PITCH, std::clamp(float(variables->pitch) / 256.0f, 1.0f / 256.0f, 1.0f));
	// A volume of 256 is full gain and 128 is half. Anything outside 0 to 256 is held at the
	// nearer end.
	al.alSourcef(data->source, AL_GAIN, std::clamp(float(variables->volume) / 256.0f, 0.0f, 1.0f));
	al.alSourcefv(data->source, AL_POSITION, position);
	al.alSourcefv(data->source, AL_VELOCITY, velocity);
}

void openal_channel_buffer(int16_t channel, const sampled_sound_header *sound, tag)
{
	channel_data *data = channel_of(channel);
	if (!data || !sound || !al_globals.initialized) return;
	// 1, 2.
	if (sound->number_of_samples <= 0 || sound->sample_rate != _sample_rate_22k) return;
	// Takes back finished buffers before the free ones are counted, since the stored state may be
	// older than the last buffer's end.
	update_channel(data);
	if (data->free_buffers.size <= 0)
	{
		vael_assert(0);
		return;
	}
	// 3, 4.
	vassert(sound->channels == 1 || sound->channels == 2, "encountered sound which is not mono or stereo!");
	vassert(sound->logical_bits_per_sample == 8 || sound->logical_bits_per_sample == 16, "encountered sound which is not 8 or 16 bit!");
	const bool eight_bit = sound->logical_bits_per_sample == 8;
	const ALenum format =
		sound->channels == 1 ? (eight_bit ? AL_FORMAT_MONO8 : AL_FORMAT_MONO16) : (eight_bit ? AL_FORMAT_STEREO8 : AL_FORMAT_STEREO16);
	// 5. Played only when it is not playing: a playing source would start over.
	const ALuint buffer = data->free_buffers.buffers[--data->free_buffers.size];
	// The product is formed in 64 bits because the bit count times a large sample count can pass
	// the 32-bit range. 1000 samples of 16 bits give 2000 bytes.
	const int64_t bytes = int64_t(eight_bit ? 8 : 16) * sound->number_of_samples / 8;
	// OpenAL copies the samples during this call, so the caller's memory is not needed afterwards.
	al.alBufferData(buffer, format, sound->samples, ALsizei(bytes), OPENAL_SAMPLE_RATE);
	al.alSourceQueueBuffers(data->source, 1, &buffer);
	// Starts as stopped so that a failed query leads to a play call and not to a silent channel.
	ALint state = AL_STOPPED;
	al.alGetSourcei(data->source, AL_SOURCE_STATE, &state);
	if (state != AL_PLAYING) al.alSourcePlay(data->source);
	// Brings the stored state up to date at once: after the first buffer the channel is busy,
	// after a second one full.
	update_channel(data);
}

// Nothing to do: openal_channel_update sets the position each time, but the table needs an entry.
void openal_channel_3D(int16_t, bool)
{
}

// Filled by position, so the order must follow the members of platform_sound_impl.
const platform_sound_impl openal_impl = {initialize_openal_manager, initialize_openal_channels, initialize_openal_mesh_parameters,
	dispose_openal_channels, dispose_openal_manager, openal_manager_update, openal_channel_state, openal_channel_free, openal_channel_update,
	openal_channel_buffer, openal_channel_3D};

} // namespace

// The names come from the same lists as the table's members, so entry n of an array names member n
// of its group.
#define OPENAL_NAME(type, name) #name,
const char *const ALsymbols[NUMBER_OF_OPENAL_FUNCTIONS] = {OPENAL_FUNCTIONS(OPENAL_NAME)};
const char *const ALEFXsymbols[NUMBER_OF_OPENAL_EFX_FUNCTIONS] = {OPENAL_EFX_FUNCTIONS(OPENAL_NAME)};
#undef OPENAL_NAME
// Catches a count constant that no longer matches its list. One too large would otherwise leave
// null names at the end of an array.
static_assert(sizeof(OPENALFNTABLE) == (NUMBER_OF_OPENAL_FUNCTIONS + NUMBER_OF_OPENAL_EFX_FUNCTIONS) * sizeof(void *));

const platform_sound_impl *get_openal_back_end(void)
{
	return &openal_impl;
}

// Copies the pointers but not the text, so the strings must stay valid until the load. An empty
// list brings back the standard names, and a library already loaded is not replaced.
void set_openal_library_names(const std::vector<const char *> &names)
{
	openal_library.names = names;
}

bool load_openal(const std::vector<const char *> *names)
{
	// With a library loaded the names are not looked at. Call unload_openal first to try others.
	if (openal_library.library) return true;
#if defined(__SANITIZE_ADDRESS__)
	// Once OpenAL Soft has probed the JACK client library, the leak checker
	// finds a thread-local block it cannot read at exit and dies instead of
	// reporting. Checked builds leave that driver out unless told otherwise.
	setenv("ALSOFT_DRIVERS", "-jack", 0);
#endif
	// The argument goes before the names set earlier, and an empty list from either falls back to
	// the standard three.
	std::vector<const char *> tried = names ? *names : openal_library.names;
	if (tried.empty()) tried.assign(std::begin(default_library_names), std::end(default_library_names));
	for (const char *name : tried)
	{
		// RTLD_NOW makes a library with unresolved symbols fail here, where the next name can be
		// tried, and not at a later call. RTLD_LOCAL keeps its symbols from serving other
		// libraries.
		openal_library.library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
		if (openal_library.library)
		{
			log_message(nullptr, 0, "INFO: Loaded OpenAL library '%s'", name);
			break;
		}
	}
	if (!openal_library.library)
	{
		log_line("WARNING: OpenAL library not found. Sound will be disabled.");
		return false;
	}
	bool found = true;
#define OPENAL_RESOLVE(type, name) \
	al.name = reinterpret_cast<type>(dlsym(openal_library.library, #name)); \
	found = found && al.name;
	OPENAL_FUNCTIONS(OPENAL_RESOLVE)
#undef OPENAL_RESOLVE
	if (!found)
	{
		log_line("WARNING: Could not load OpenAL functions. Sound will be disabled.");
		// Clears the partly filled table. A library that opens but lacks a function ends the
		// search, and the remaining names are not tried.
		unload_openal();
		return false;
	}
	return true;
}

void unload_openal(void)
{
	// The pointers lead into the library and would dangle after dlclose, so the whole table is
	// emptied, the effect functions included.
	al = OPENALFNTABLE{};
	if (openal_library.library) dlclose(openal_library.library);
	openal_library.library = nullptr;
}

bool openal_efx_initialized(void)
{
	return al_globals.efx_initialized;
}

// Becomes true with the first map that asks for a valid environment while positional audio is on,
// not at start-up.
bool openal_reverb_initialized(void)
{
	return al_globals.reverb_initialized;
}
