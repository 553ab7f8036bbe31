// A stand-in for the OpenAL library, built by the tests as a shared library
// of its own and opened by the back end as it opens OpenAL: every call is
// written to a log, sources keep their queues and states, and the test
// says what the device offers (through fake_openal_configure, found with
// dlsym). Built once with every entry point and once without
// alDopplerVelocity (FAKE_OPENAL_LEAVES_OUT_ONE_NAME).
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/efx.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace {

// Imitates an OpenAL device without making a sound: calls become text lines in a log, and some
// also move a small model of sources with their buffer queues. All of this lives in the one global
// `fake`. A test first calls fake_openal_configure, which wipes that state and chooses what the
// device offers, then drives the back end and reads the log. Time does not pass by itself: a
// queued buffer counts as played once fake_openal_play_out or alSourceStop says so, and
// alSourceUnqueueBuffers then hands it back.
struct fake_source
{
	std::deque<ALuint> queued;
	int processed = 0; // of the queued, from the front
	ALint state = AL_INITIAL;
};

// Holds the choices made through fake_openal_configure beside the state built up since then.
// Replacing the whole struct is what resets the library, so anything that must not leak from one
// start to the next belongs in here.
struct fake_state
{
	bool generic_device = false; // "Generic Software" opens
	bool default_device = true;
	bool efx = true;
	bool context_fails = false;
	std::string log;
	std::map<ALuint, fake_source> sources;
	// One counter serves sources, buffers, effects and slots, so the numbers in the log depend on
	// the order of all generating calls. Eight sources and sixteen buffers use up 1 to 24, and the
	// next object is 25. It starts at 1 because OpenAL keeps 0 for "no object".
	ALuint next_name = 1;
	ALenum error = AL_NO_ERROR;
	int device = 0, context = 0; // stand-ins the handles point at
};

fake_state fake;

// Formats one call and appends it to the log with a newline. A text that does not fit is cut to
// 511 characters. Floats logged with %g drop trailing zeros, so 1.0 appears as "1" and 1/256 as
// "0.00390625"; tests that compare whole lines rely on this form.
void record(const char *format, ...)
{
	char line[512];
	va_list arguments;
	va_start(arguments, format);
	vsnprintf(line, sizeof(line), format, arguments);
	va_end(arguments);
	fake.log += line;
	fake.log += '\n';
}

// Hands out consecutive names and logs the count with the first of them: two names asked for when
// the counter is at 5 give 5 and 6, logged as "2 first=5". With n of 0 the array is not read and
// the line says first=0.
void generate(const char *what, ALsizei n, ALuint *names)
{
	for (ALsizei i = 0; i < n; ++i) names[i] = fake.next_name++;
	record("%s %d first=%u", what, int(n), n > 0 ? names[0] : 0u);
}

// An unknown name is not refused: the map's operator[] creates a fresh source for it. Even a query
// such as alGetSourcei therefore makes alIsSource true for that name afterwards.
fake_source &source_of(ALuint source)
{
	return fake.sources[source];
}

} // namespace

extern "C" {

// ---------------------------------------------------------------- the test's controls

__attribute__((visibility("default"))) void fake_openal_configure(bool generic_device, bool default_device, bool efx, bool context_fails)
{
	// Clears the log, the sources, the pending error and the name counter, so names begin at 1
	// again. The struct is assigned in place, which keeps the addresses used as device and context
	// handles the same.
	fake = fake_state{};
	fake.generic_device = generic_device;
	fake.default_device = default_device;
	fake.efx = efx;
	fake.context_fails = context_fails;
}

__attribute__((visibility("default"))) const char *fake_openal_log(void)
{
	// The pointer leads into the log's own storage, so it holds until the next recorded call,
	// clearing or configuration. A caller that goes on making calls has to copy the text first.
	return fake.log.c_str();
}

__attribute__((visibility("default"))) void fake_openal_clear_log(void)
{
	fake.log.clear();
}

// The first `count` queued buffers of `source` are played out; with all of
// them, the source stops.
__attribute__((visibility("default"))) void fake_openal_play_out(ALuint source, int count)
{
	// With two buffers queued, a count of 1 leaves one unplayed and the source playing; another 1
	// makes processed equal to the queue's size and stops it. The minimum keeps processed from
	// passing that size, and an empty queue stops at once.
	fake_source &s = source_of(source);
	s.processed = std::min<int>(int(s.queued.size()), s.processed + count);
	if (s.processed == int(s.queued.size())) s.state = AL_STOPPED;
}

__attribute__((visibility("default"))) ALint fake_openal_source_state(ALuint source)
{
	return source_of(source).state;
}

// ---------------------------------------------------------------- AL

void alEnable(ALenum capability) { record("alEnable 0x%x", capability); }
void alDisable(ALenum capability) { record("alDisable 0x%x", capability); }
// These queries give fixed answers and leave no trace in the log, so a test cannot tell from it
// whether they were made.
ALboolean alIsEnabled(ALenum) { return AL_FALSE; }
ALboolean alGetBoolean(ALenum) { return AL_FALSE; }
ALint alGetInteger(ALenum) { return 0; }
ALfloat alGetFloat(ALenum) { return 0; }
ALdouble alGetDouble(ALenum) { return 0; }
void alGetBooleanv(ALenum, ALboolean *values) { *values = AL_FALSE; }
void alGetIntegerv(ALenum, ALint *values) { *values = 0; }
void alGetFloatv(ALenum, ALfloat *values) { *values = 0; }
void alGetDoublev(ALenum, ALdouble *values) { *values = 0; }
const ALchar *alGetString(ALenum) { return "fake"; }

// Reading the error also clears it, as in OpenAL, so a second call reports AL_NO_ERROR.
// alSourceUnqueueBuffers is the one place here that sets an error.
ALenum alGetError(void)
{
	const ALenum error = fake.error;
	fake.error = AL_NO_ERROR;
	return error;
}

ALboolean alIsExtensionPresent(const ALchar *) { return AL_FALSE; }
ALenum alGetEnumValue(const ALchar *) { return 0; }

void alListeneri(ALenum param, ALint value) { record("alListeneri 0x%x %d", param, value); }
void alListenerf(ALenum param, ALfloat value) { record("alListenerf 0x%x %g", param, value); }
void alListener3f(ALenum param, ALfloat x, ALfloat y, ALfloat z) { record("alListener3f 0x%x %g %g %g", param, x, y, z); }

void alListenerfv(ALenum param, const ALfloat *values)
{
	// An orientation is two vectors, facing and up, so six floats are read. For other parameters
	// three are read, and the caller's array must hold that many.
	if (param == AL_ORIENTATION)
		record("alListenerfv 0x%x %g %g %g %g %g %g", param, values[0], values[1], values[2], values[3], values[4], values[5]);
	else record("alListenerfv 0x%x %g %g %g", param, values[0], values[1], values[2]);
}

void alGetListeneri(ALenum, ALint *value) { *value = 0; }
void alGetListenerf(ALenum, ALfloat *value) { *value = 0; }
void alGetListener3f(ALenum, ALfloat *x, ALfloat *y, ALfloat *z) { *x = *y = *z = 0; }
void alGetListenerfv(ALenum, ALfloat *values) { values[0] = 0; }

void alGenSources(ALsizei n, ALuint *sources)
{
	generate("alGenSources", n, sources);
	// A new source starts with an empty queue in the state AL_INITIAL.
	for (ALsizei i = 0; i < n; ++i) fake.sources[sources[i]] = fake_source{};
}

void alDeleteSources(ALsizei n, const ALuint *sources)
{
	for (ALsizei i = 0; i < n; ++i)
	{
		record("alDeleteSources %u", sources[i]);
		fake.sources.erase(sources[i]);
	}
}

ALboolean alIsSource(ALuint source) { return fake.sources.count(source) ? AL_TRUE : AL_FALSE; }
void alSourcei(ALuint source, ALenum param, ALint value) { record("alSourcei %u 0x%x %d", source, param, value); }
void alSourcef(ALuint source, ALenum param, ALfloat value) { record("alSourcef %u 0x%x %g", source, param, value); }
void alSource3f(ALuint source, ALenum param, ALfloat x, ALfloat y, ALfloat z) { record("alSource3f %u 0x%x %g %g %g", source, param, x, y, z); }

void alSourcefv(ALuint source, ALenum param, const ALfloat *values)
{
	record("alSourcefv %u 0x%x %g %g %g", source, param, values[0], values[1], values[2]);
}

// Answers from the model that queueing, playing and stopping maintain. This is how a caller that
// polls a source learns that buffers have been played; parameters outside the three handled here
// read as 0.
void alGetSourcei(ALuint source, ALenum param, ALint *value)
{
	fake_source &s = source_of(source);
	if (param == AL_BUFFERS_PROCESSED) *value = s.processed;
	else if (param == AL_BUFFERS_QUEUED) *value = ALint(s.queued.size());
	else if (param == AL_SOURCE_STATE) *value = s.state;
	else *value = 0;
}

void alGetSourcef(ALuint, ALenum, ALfloat *value) { *value = 0; }
void alGetSourcefv(ALuint, ALenum, ALfloat *values) { values[0] = 0; }
void alSourcePlayv(ALsizei, const ALuint *) {}
void alSourceStopv(ALsizei, const ALuint *) {}

void alSourcePlay(ALuint source)
{
	record("alSourcePlay %u", source);
	// Just the state changes: the queue and the processed count stay as they were, and no buffer
	// is needed for a source to count as playing.
	source_of(source).state = AL_PLAYING;
}

void alSourcePause(ALuint source) { record("alSourcePause %u", source); }

void alSourceStop(ALuint source)
{
	record("alSourceStop %u", source);
	fake_source &s = source_of(source);
	s.state = AL_STOPPED;
	// Stopping marks the whole queue as processed, as OpenAL does. Without this a caller could not
	// unqueue the buffers of a source that it stopped before its end.
	s.processed = int(s.queued.size());
}

void alGenBuffers(ALsizei n, ALuint *buffers) { generate("alGenBuffers", n, buffers); }

void alDeleteBuffers(ALsizei n, const ALuint *buffers)
{
	for (ALsizei i = 0; i < n; ++i) record("alDeleteBuffers %u", buffers[i]);
}

ALboolean alIsBuffer(ALuint) { return AL_TRUE; }

// The sample data is ignored; format, size in bytes and frequency are what a test can check. 2205
// samples of 16 bits are logged with the size 4410.
void alBufferData(ALuint buffer, ALenum format, const ALvoid *, ALsizei size, ALsizei frequency)
{
	record("alBufferData %u 0x%x %d %d", buffer, format, int(size), int(frequency));
}

void alGetBufferi(ALuint, ALenum, ALint *value) { *value = 0; }
void alGetBufferf(ALuint, ALenum, ALfloat *value) { *value = 0; }

void alSourceQueueBuffers(ALuint source, ALsizei n, const ALuint *buffers)
{
	for (ALsizei i = 0; i < n; ++i)
	{
		record("alSourceQueueBuffers %u %u", source, buffers[i]);
		// New buffers go behind the processed ones, so the processed count stays valid. The state
		// does not change either: a stopped source stays stopped until alSourcePlay is called.
		source_of(source).queued.push_back(buffers[i]);
	}
}

void alSourceUnqueueBuffers(ALuint source, ALsizei n, ALuint *buffers)
{
	fake_source &s = source_of(source);
	for (ALsizei i = 0; i < n; ++i)
	{
		// The check is made for each buffer in turn. If two are asked for and one is processed,
		// the first is handed back and logged before the error is set.
		if (s.processed <= 0 || s.queued.empty())
		{
			fake.error = AL_INVALID_VALUE;
			return;
		}
		buffers[i] = s.queued.front();
		s.queued.pop_front();
		// The buffer taken was one of the processed ones at the front, so the count falls with the
		// queue and never exceeds its size.
		--s.processed;
		record("alSourceUnqueueBuffers %u %u", source, buffers[i]);
	}
}

void alDistanceModel(ALenum model) { record("alDistanceModel 0x%x", model); }
void alDopplerFactor(ALfloat) {}
#ifndef FAKE_OPENAL_LEAVES_OUT_ONE_NAME
// Leaving out this one function gives a library that opens but lacks an entry point, a different
// failure from a library file that is not there.
void alDopplerVelocity(ALfloat) {}
#endif

// ---------------------------------------------------------------- EFX

void alSource3i(ALuint source, ALenum param, ALint a, ALint b, ALint c) { record("alSource3i %u 0x%x %d %d %d", source, param, a, b, c); }
void alGenEffects(ALsizei n, ALuint *effects) { generate("alGenEffects", n, effects); }

void alDeleteEffects(ALsizei n, const ALuint *effects)
{
	for (ALsizei i = 0; i < n; ++i) record("alDeleteEffects %u", effects[i]);
}

void alEffectf(ALuint effect, ALenum param, ALfloat value) { record("alEffectf %u 0x%x %g", effect, param, value); }
void alEffectfv(ALuint effect, ALenum param, const ALfloat *values) { record("alEffectfv %u 0x%x %g %g %g", effect, param, values[0], values[1], values[2]); }
void alEffecti(ALuint effect, ALenum param, ALint value) { record("alEffecti %u 0x%x %d", effect, param, value); }
void alGenAuxiliaryEffectSlots(ALsizei n, ALuint *slots) { generate("alGenAuxiliaryEffectSlots", n, slots); }

void alDeleteAuxiliaryEffectSlots(ALsizei n, const ALuint *slots)
{
	for (ALsizei i = 0; i < n; ++i) record("alDeleteAuxiliaryEffectSlots %u", slots[i]);
}

void alAuxiliaryEffectSloti(ALuint slot, ALenum param, ALint value) { record("alAuxiliaryEffectSloti %u 0x%x %d", slot, param, value); }

// Looks EFX functions up by name, and finds none of them when the test has configured a device
// without EFX. An unknown name gives null as well.
void *alGetProcAddress(const ALchar *name)
{
	if (!fake.efx) return nullptr;
	static const std::map<std::string, void *> efx = {{"alSource3i", reinterpret_cast<void *>(alSource3i)},
		{"alGenEffects", reinterpret_cast<void *>(alGenEffects)}, {"alDeleteEffects", reinterpret_cast<void *>(alDeleteEffects)},
		{"alEffectf", reinterpret_cast<void *>(alEffectf)}, {"alEffectfv", reinterpret_cast<void *>(alEffectfv)},
		{"alEffecti", reinterpret_cast<void *>(alEffecti)}, {"alGenAuxiliaryEffectSlots", reinterpret_cast<void *>(alGenAuxiliaryEffectSlots)},
		{"alDeleteAuxiliaryEffectSlots", reinterpret_cast<void *>(alDeleteAuxiliaryEffectSlots)},
		{"alAuxiliaryEffectSloti", reinterpret_cast<void *>(alAuxiliaryEffectSloti)}};
	auto found = efx.find(name);
	return found == efx.end() ? nullptr : found->second;
}

// ---------------------------------------------------------------- ALC

const ALCchar *alcGetString(ALCdevice *, ALCenum) { return "fake"; }
void alcGetIntegerv(ALCdevice *, ALCenum, ALCsizei, ALCint *values) { values[0] = 0; }

ALCdevice *alcOpenDevice(const ALCchar *name)
{
	record("alcOpenDevice %s", name ? name : "(default)");
	// A null name asks for the default device. A named one opens if it is exactly "Generic
	// Software" and the test has enabled it, so the two switches can force either path or make
	// both fail.
	const bool opens = name ? (fake.generic_device && strcmp(name, "Generic Software") == 0) : fake.default_device;
	return opens ? reinterpret_cast<ALCdevice *>(&fake.device) : nullptr;
}

ALCboolean alcCloseDevice(ALCdevice *)
{
	record("alcCloseDevice");
	return ALC_TRUE;
}

ALCcontext *alcCreateContext(ALCdevice *, const ALCint *attributes)
{
	record("alcCreateContext %s", attributes ? "attributes" : "none");
	// The handle is merely a non-null address; no function here reads through it.
	return fake.context_fails ? nullptr : reinterpret_cast<ALCcontext *>(&fake.context);
}

ALCboolean alcMakeContextCurrent(ALCcontext *context)
{
	record("alcMakeContextCurrent %s", context ? "context" : "none");
	return ALC_TRUE;
}

void alcProcessContext(ALCcontext *) {}
ALCcontext *alcGetCurrentContext(void) { return nullptr; }
ALCdevice *alcGetContextsDevice(ALCcontext *) { return nullptr; }
void alcSuspendContext(ALCcontext *) {}
void alcDestroyContext(ALCcontext *) { record("alcDestroyContext"); }
ALCenum alcGetError(ALCdevice *) { return ALC_NO_ERROR; }
// Agrees with alGetProcAddress: the same switch hides both the extension and its functions.
ALCboolean alcIsExtensionPresent(ALCdevice *, const ALCchar *name) { return fake.efx && strcmp(name, "ALC_EXT_EFX") == 0 ? ALC_TRUE : ALC_FALSE; }
void *alcGetProcAddress(ALCdevice *, const ALCchar *) { return nullptr; }
ALCenum alcGetEnumValue(ALCdevice *, const ALCchar *) { return 0; }

} // extern "C"
