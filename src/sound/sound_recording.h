// sound_recording: a back end that plays nothing and remembers every call.
//
// It keeps the contract of the real back end: eight channels of two
// buffers, a queued buffer busy for its length in local ticks (its frames
// at 22050 a second), a header at another rate or without samples ignored,
// a third buffer refused, states recomputed at each update, free and
// buffer; and it turns 3D sound on when it makes its channels, as OpenAL
// does. Tests script what it reports (a channel's state, a failed start)
// and read back what was asked of it; the headless runner writes one line
// per buffer and free to its sound log.
//
// State: sound_recording_globals, for the run (reset by the tests).
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "cseries.h"
#include "sound_manager.h"

enum : int16_t
{
	_recorded_initialize,
	_recorded_initialize_channels,
	_recorded_mesh_parameters,
	_recorded_dispose_channels,
	_recorded_dispose,
	_recorded_channel_free,
	_recorded_channel_update,
	_recorded_channel_buffer,
	_recorded_buffer_refused, // no free buffer
	_recorded_buffer_ignored, // no samples, or not 22050 Hz
	_recorded_channel_3D
};

struct sound_recording_event
{
	int16_t kind;
	int16_t channel; // -1 for the calls without one
	uint32_t local_time;
	tag sound_tag; // buffers
	int32_t number_of_samples; // buffers
	int16_t channels; // buffers
	const int16_t *samples; // buffers
	sound_variables variables; // updates (as the back end got them)
	bool flag; // updates: initialize; 3D: enabled
};

const platform_sound_impl *get_sound_recording_back_end(void);

// Forgets the events, the channels, the scripts and the log.
void sound_recording_reset(void);
const std::vector<sound_recording_event> &sound_recording_events(void);
void sound_recording_clear_events(void);
// The events of one kind (on one channel, -1 any).
std::vector<sound_recording_event> sound_recording_events_of(int16_t kind, int16_t channel = -1);

// One line per buffer, refusal and free ("<local time> buffer <channel>
// <sound> samples=<n> volume=<v> pitch=<p>"); none stops the log.
void sound_recording_set_log(FILE *log);

// A channel's reported state from now on; NONE returns it to its buffers.
void sound_recording_script_channel_state(int16_t channel, int16_t state);
// The next starts fail.
void sound_recording_script_failures(bool initialize_fails, bool channels_fail);
// Whether making the channels turns 3D sound on (default true).
void sound_recording_script_3D(bool enables_3D);
// Buffers queued on a channel now.
int16_t sound_recording_queued_buffers(int16_t channel);
