// sound_recording: the recording back end.
#include "sound_recording.h"

#include <cinttypes>

#include "errors.h"
#include "game.h"
#include "sound_definitions.h"

namespace
{

// Stands in for a sound device by bookkeeping alone. The sound manager calls in through the
// recording_impl table; accepted calls append an event through record(), while state queries and
// pass updates leave none. Queued buffers are held as end times in local ticks, and recompute()
// turns those times into a channel's state, so playback advances only with the local clock.
// Events, channels, scripted answers and the log pointer share one global, which the accessors at
// the end read or set.
enum
{
	BUFFERS_PER_CHANNEL = 2,
	RECORDED_SAMPLE_RATE = 22050
};

struct recorded_channel
{
	uint32_t buffer_ends[BUFFERS_PER_CHANNEL]; // local ticks at which each queued buffer is done
	int16_t queued;
	int16_t state; // as last computed
	int16_t scripted_state; // NONE: from the buffers
	sound_variables last_variables;
};

struct sound_recording_globals_data
{
	std::vector<sound_recording_event> events;
	recorded_channel channels[TOTAL_NUMBER_OF_SOUND_CHANNELS];
	FILE *log;
	bool initialize_fails, channels_fail;
	bool enables_3D;
};

sound_recording_globals_data sound_recording_globals = {{}, {}, nullptr, false, false, true};

bool valid_channel(int16_t channel)
{
	return channel >= 0 && channel < TOTAL_NUMBER_OF_SOUND_CHANNELS;
}

// The reference points into the events vector, so it holds only until the next event is appended
// or the list is cleared. Callers fill in the remaining fields at once.
sound_recording_event &record(int16_t kind, int16_t channel)
{
	sound_recording_event event{};
	event.kind = kind;
	event.channel = channel;
	event.local_time = sound_local_time();
	event.sound_tag = NONE_TAG;
	sound_recording_globals.events.push_back(event);
	return sound_recording_globals.events.back();
}

void clear_channels(void)
{
	for (recorded_channel &channel : sound_recording_globals.channels)
	{
		channel = recorded_channel{};
		// Zero would read as a scripted idle state, so the value-initialized channel needs NONE
		// before its buffers can decide its state.
		channel.scripted_state = NONE;
	}
}

// Finished buffers come back; the state follows the free buffers.
void recompute(int16_t index)
{
	recorded_channel &channel = sound_recording_globals.channels[index];
	const uint32_t now = sound_local_time();
	int16_t kept = 0;
	for (int16_t i = 0; i < channel.queued; ++i)
	{
		// The signed difference keeps the comparison right when the tick counter wraps. Survivors
		// move down in order: with ends 100 and 130 at tick 110, 130 moves to slot 0 and the
		// channel is busy. A buffer ending exactly now counts as finished.
		if (int32_t(channel.buffer_ends[i] - now) > 0) channel.buffer_ends[kept++] = channel.buffer_ends[i];
	}
	channel.queued = kept;
	channel.state = kept == 0 ? _sound_channel_idle : kept == 1 ? _sound_channel_busy : _sound_channel_busy_and_full;
}

// Volume and pitch come from the channel's last update, since buffer events carry no variables; an
// update must therefore come before the buffer for the line to show its values. A null event
// selects the short form.
void write_log_line(const char *what, int16_t channel, const sound_recording_event *event)
{
	if (!sound_recording_globals.log) return;
	if (event)
	{
		const sound_variables &variables = sound_recording_globals.channels[channel].last_variables;
		fprintf(sound_recording_globals.log, "%" PRIu32 " %s %d %s samples=%d volume=%d pitch=%d\n", event->local_time, what, int(channel),
			tag_to_string(event->sound_tag), int(event->number_of_samples), int(variables.volume), int(variables.pitch));
	}
	else
	{
		fprintf(sound_recording_globals.log, "%" PRIu32 " %s %d\n", sound_local_time(), what, int(channel));
	}
}

bool recording_initialize(void)
{
	record(_recorded_initialize, NONE);
	return !sound_recording_globals.initialize_fails;
}

bool recording_initialize_channels(uint32_t)
{
	record(_recorded_initialize_channels, NONE);
	// A scripted failure leaves the channels and the 3D setting as they were, though the attempt
	// is already recorded.
	if (sound_recording_globals.channels_fail) return false;
	toggle_3D_sound(sound_recording_globals.enables_3D);
	clear_channels();
	return true;
}

bool recording_initialize_mesh_parameters(void)
{
	record(_recorded_mesh_parameters, NONE);
	return true;
}

void recording_dispose_channels(void)
{
	record(_recorded_dispose_channels, NONE);
	clear_channels();
}

void recording_dispose(void)
{
	record(_recorded_dispose, NONE);
}

void recording_update(bool pre_update)
{
	// Only the call that opens a pass retires buffers; the closing call changes nothing.
	if (!pre_update) return;
	for (int16_t i = 0; i < TOTAL_NUMBER_OF_SOUND_CHANNELS; ++i) recompute(i);
}

int16_t recording_channel_state(int16_t channel)
{
	if (!valid_channel(channel)) return _sound_channel_idle;
	const recorded_channel &data = sound_recording_globals.channels[channel];
	// A scripted state hides the computed one, which is as old as the last recompute.
	return data.scripted_state != NONE ? data.scripted_state : data.state;
}

void recording_channel_free(int16_t channel)
{
	if (!valid_channel(channel)) return;
	record(_recorded_channel_free, channel);
	recorded_channel &data = sound_recording_globals.channels[channel];
	data.queued = 0;
	recompute(channel);
	write_log_line("free", channel, nullptr);
}

void recording_channel_update(int16_t channel, const sound_variables *variables, bool initialize)
{
	if (!valid_channel(channel) || !variables) return;
	sound_recording_event &event = record(_recorded_channel_update, channel);
	event.variables = *variables;
	event.flag = initialize;
	sound_recording_globals.channels[channel].last_variables = *variables;
}

void recording_channel_buffer(int16_t channel, const sampled_sound_header *header, tag sound_tag)
{
	if (!valid_channel(channel) || !header) return;
	recorded_channel &data = sound_recording_globals.channels[channel];
	// Retires finished buffers first, so a slot that ran out since the last update can be reused
	// instead of causing a refusal.
	recompute(channel);
	const bool playable = header->number_of_samples > 0 && header->sample_rate == _sample_rate_22k;
	const int16_t kind = !playable ? _recorded_buffer_ignored : data.queued >= BUFFERS_PER_CHANNEL ? _recorded_buffer_refused : _recorded_channel_buffer;
	sound_recording_event &event = record(kind, channel);
	event.sound_tag = sound_tag;
	event.number_of_samples = header->number_of_samples;
	event.channels = header->channels;
	// Only the pointer is kept, so the samples can be read from the event only while the sound's
	// sample block exists.
	event.samples = header->samples;
	// The event is complete before the assertion fires.
	if (kind == _recorded_buffer_refused) vael_assert(0);
	if (kind != _recorded_channel_buffer)
	{
		write_log_line(kind == _recorded_buffer_refused ? "refused" : "ignored", channel, &event);
		return;
	}
	// number_of_samples counts both sides of a stereo sound, so 44100 stereo samples are 22050
	// frames.
	const int32_t frames = header->number_of_samples / (header->channels == 2 ? 2 : 1);
	// Rounds up to whole ticks, in 64 bits so the product cannot overflow: 22050 frames last
	// exactly TICKS_PER_SECOND ticks, 22051 one more.
	const uint32_t ticks = uint32_t((int64_t(frames) * TICKS_PER_SECOND + RECORDED_SAMPLE_RATE - 1) / RECORDED_SAMPLE_RATE);
	const uint32_t now = sound_local_time();
	uint32_t start = now;
	for (int16_t i = 0; i < data.queued; ++i)
	{
		if (int32_t(data.buffer_ends[i] - start) > 0) start = data.buffer_ends[i];
	}
	// The new buffer starts when the latest queued one ends: at tick 100 with one ending at 130,
	// 20 more ticks end at 150. The one-tick minimum covers a stereo header with a single sample,
	// which has zero frames.
	data.buffer_ends[data.queued++] = start + (ticks ? ticks : 1);
	recompute(channel);
	write_log_line("buffer", channel, &event);
}

void recording_channel_3D(int16_t channel, bool enabled)
{
	sound_recording_event &event = record(_recorded_channel_3D, channel);
	event.flag = enabled;
}

// Entries are positional and must follow the field order of platform_sound_impl. Several share a
// signature, so a swapped pair would still compile.
const platform_sound_impl recording_impl = {recording_initialize, recording_initialize_channels, recording_initialize_mesh_parameters,
	recording_dispose_channels, recording_dispose, recording_update, recording_channel_state, recording_channel_free,
	recording_channel_update, recording_channel_buffer, recording_channel_3D};

} // namespace

const platform_sound_impl *get_sound_recording_back_end(void)
{
	return &recording_impl;
}

void sound_recording_reset(void)
{
	sound_recording_globals.events.clear();
	clear_channels();
	sound_recording_globals.log = nullptr;
	sound_recording_globals.initialize_fails = sound_recording_globals.channels_fail = false;
	sound_recording_globals.enables_3D = true;
}

// This is the live list, so later calls to the back end can invalidate iterators and element
// references; sound_recording_events_of returns copies instead.
const std::vector<sound_recording_event> &sound_recording_events(void)
{
	return sound_recording_globals.events;
}

void sound_recording_clear_events(void)
{
	sound_recording_globals.events.clear();
}

std::vector<sound_recording_event> sound_recording_events_of(int16_t kind, int16_t channel)
{
	std::vector<sound_recording_event> result;
	for (const sound_recording_event &event : sound_recording_globals.events)
	{
		if (event.kind == kind && (channel == NONE || event.channel == channel)) result.push_back(event);
	}
	return result;
}

// The file stays the caller's: it is never closed here and must remain open until another log or
// null is set.
void sound_recording_set_log(FILE *log)
{
	sound_recording_globals.log = log;
}

// Changes only the reported state; buffers are still accepted or refused by the real queue. Making
// or disposing the channels drops the script, so set it after they are made.
void sound_recording_script_channel_state(int16_t channel, int16_t state)
{
	if (valid_channel(channel)) sound_recording_globals.channels[channel].scripted_state = state;
}

// Both settings persist until set again or reset.
void sound_recording_script_failures(bool initialize_fails, bool channels_fail)
{
	sound_recording_globals.initialize_fails = initialize_fails;
	sound_recording_globals.channels_fail = channels_fail;
}

// Read when the channels are made, so a change has no effect on channels already set up.
void sound_recording_script_3D(bool enables_3D)
{
	sound_recording_globals.enables_3D = enables_3D;
}

// The count dates from the last recompute, so a buffer that has since run out is still included.
int16_t sound_recording_queued_buffers(int16_t channel)
{
	return valid_channel(channel) ? sound_recording_globals.channels[channel].queued : 0;
}
