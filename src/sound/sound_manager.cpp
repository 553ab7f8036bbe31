// sound_manager: the preference record, the channels, permutations,
// distances, subtitles, music and fades.
#include "sound_manager.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "ambient_sound.h"
#include "definitions.h"
#include "errors.h"
#include "game.h"
#include "mesh.h"
#include "observer.h"
#include "post_game_report.h"
#include "preferences.h"
#include "services_renderer.h"
#include "services_shell.h"
#include "services_sound.h"
#include "sound_definitions.h"
#include "string_lists.h"

// Keeps the sound manager's one shared state: the running back end's table of calls, the channel
// array, the mute flag and the preference record. The initialize operation picks a back end and
// allocates the globals. The new-map operation then opens the channels, and until it succeeds the
// playing calls make no sound. A request goes through permutation choice, subtitle, volume from
// distance, channel choice and sample loading before the back end gets a buffer.
// sound_manager_update then frees ended channels and refreshes moving sources, at most once per
// local tick. Back end entries may be null, so the code tests each one before calling it.
extern constexpr byte_swap_code sound_preferences_byte_swapping_data[] = {_begin_bs_array, 1,
	_2byte, _2byte, _2byte, _2byte, _2byte, _2byte, _end_bs_array};
// The byte-swapping description must cover the record exactly, so a field added to or removed from
// the preferences needs the same change in the array above.
static_assert(byte_swap_description_size(sound_preferences_byte_swapping_data) == SOUND_PREFERENCES_SIZE);

namespace
{

// Limits and flag values private to this code. The _channel_ values are single bits, so
// find_best_sound_channel_index can combine them and ask for several at once.
enum
{
	// The shell's running game state (game_data.state).
	GAME_STATE_RUNNING = 2,
	// The game preference that shows subtitles.
	GAME_PREFERENCE_SHOW_SUBTITLES_FLAG = 4,
	VOLUME_POPUP_TICKS = 15,
	MAP_END_FADE_TICKS = 15,
	// A fade step waits at most this long for a local tick.
	FADE_STEP_MAXIMUM_MILLISECONDS = 67,
	// Sizes the music table and bounds both loops that draw a track from it, so it must grow with
	// the table.
	NUMBER_OF_MAIN_MENU_MUSIC_TRACKS = 4,
	_channel_is_free_flag = 1,
	_channel_contains_the_sound_flag = 2,
	_channel_can_be_aborted_flag = 4
};

// One straight-line falloff: maximum_volume up to the near distance, minimum_volume past the far
// one, and a linear blend between. Volumes are in 256ths, and the near distance must not exceed
// the far one.
struct depth_curve_data
{
	int16_t maximum_volume, minimum_volume;
	world_distance maximum_volume_distance, minimum_volume_distance;
};

struct sound_loudness_behavior_definition
{
	depth_curve_data obstructed_curve, unobstructed_curve;
};

// Indexed directly by the loudness value, so the rows must stay in the order of the _sound_is_
// constants. The loud row keeps 28/256 of its volume at any distance when unobstructed, while the
// other unobstructed curves fall to 0.
constexpr sound_loudness_behavior_definition sound_loudness_behavior_definitions[NUMBER_OF_SOUND_LOUDNESS_TYPES] = {
	/* _sound_is_quiet */ {{0, 0, 0, 0}, {256, 0, 4096, 12288}},
	/* _sound_is_normal */ {{128, 0, 0, 7168}, {256, 0, 6144, 18432}},
	/* _sound_is_loud */ {{192, 0, 0, 10240}, {256, 28, 8192, 24576}},
	/* _sound_is_narration */ {{128, 0, 0, 7168}, {256, 0, 6144, 18432}},
};

struct main_menu_music_data
{
	tag sound_tag;
	int16_t weight;
};

// The weights are relative shares, not percentages. They add up to 70, so with no track barred the
// third one is drawn 10 times in 70.
constexpr main_menu_music_data main_menu_music_sound_tags[NUMBER_OF_MAIN_MENU_MUSIC_TRACKS] = {
	{make_tag("mamm"), 20}, {make_tag("mamn"), 20}, {make_tag("mamo"), 10}, {make_tag("mamp"), 20}};

// State that outlives a map. globals being null is what the rest of the code reads as silent,
// whether no back end was chosen, the preferences ask for none, or its start failed.
struct sound_manager_module
{
	// For the run.
	sound_manager_globals *globals; // none: silent
	const platform_sound_impl *chosen_back_end; // set by the program; none: silent
	platform_sound_impl platform_sound; // the running back end's table
	bool definitions_set_up;
	int16_t last_played_music_index;
	sound_random_proc random;
	sound_listener_source_proc listener;
};

// last_played_music_index starts at NONE so that the first draw of menu music bars no track.
sound_manager_module sound_manager = {nullptr, nullptr, {}, false, NONE, nullptr, nullptr};

// Ties the record to its default, verify and byte-swap routines. Its data pointer doubles as the
// loaded flag: null means the preferences must be read before use.
preferences_globals sound_preferences_globals = {"sound", SOUND_PREFERENCES_SIZE, SOUND_PREFERENCES_VERSION_NUMBER,
	default_sound_preferences, verify_sound_preferences, sound_preferences_byte_swapping_data, PREFERENCES_GLOBALS_VERSION_CODE, nullptr};

// Gives the globals only while the channels are open, that is from a successful new-map call until
// the old map is disposed. Most operations use it as their single test for being able to play.
sound_manager_globals *initialized_globals(void)
{
	sound_manager_globals *globals = sound_manager.globals;
	return globals && globals->initialized ? globals : nullptr;
}

// Full volume stands in when no record is loaded, so a missing record does not silence the game.
int32_t master_volume(void)
{
	const sound_preferences_data *preferences = get_sound_preferences();
	return preferences ? int32_t(preferences->master_volume) : int32_t(MAXIMUM_SOUND_VOLUME);
}

// 256 is the neutral pitch: sound_channel_update multiplies by this value and shifts right by 8.
int32_t master_pitch(void)
{
	const sound_preferences_data *preferences = get_sound_preferences();
	return preferences ? preferences->master_pitch : 256;
}

void read_sound_preferences(void)
{
	// Reads only when nothing is loaded. A second call keeps the record in memory along with any
	// volume change made to it since.
	if (!sound_preferences_globals.data) read_preferences_convert(&sound_preferences_globals, nullptr);
}

bool channel_valid(int16_t channel)
{
	return channel >= 0 && channel < TOTAL_NUMBER_OF_SOUND_CHANNELS;
}

// Null for a bad index or when there are no globals. Loops that have already checked the globals
// and stay within the channel counts use the result without testing it.
sound_channel_data *get_channel(int16_t channel)
{
	sound_manager_globals *globals = sound_manager.globals;
	return globals && channel_valid(channel) ? &globals->sound_channels[channel] : nullptr;
}

const sound_loudness_behavior_definition &loudness_behavior(int16_t loudness)
{
	// A loudness outside the four of the format is heard as a normal one.
	if (loudness < 0 || loudness >= NUMBER_OF_SOUND_LOUDNESS_TYPES) loudness = _sound_is_normal;
	return sound_loudness_behavior_definitions[loudness];
}

// Resets the entry only. It neither tells the back end nor lowers the sound's reference count, so
// a channel that holds a sound must go through release_channel instead.
void clear_channel(sound_channel_data *channel)
{
	*channel = sound_channel_data{};
	// Zero is a valid sound index, so a zeroed channel would look as if it held sound 0. Free
	// channels are recognised by NONE alone.
	channel->sound_index = NONE;
	channel->source_identifier = NONE;
}

// e folded to 0..32768 between the listener's facing and the source.
void angle_and_volume_to_stereo_volume(sound_variables *variables, const world_location3d *listener)
{
	const world_distance dx = listener->position.x - variables->location.position.x;
	const world_distance dy = listener->position.y - variables->location.position.y;
	// With source and listener at the same point there is no direction to measure, so both sides
	// get the full volume.
	if (dx == 0 && dy == 0)
	{
		variables->left_volume = variables->right_volume = variables->volume;
		return;
	}
	// Angles run 0..65535 for a full turn, and the cast to uint16_t wraps a negative difference
	// back into that range. The fold then mirrors the second half turn onto the first: 49152
	// becomes 16384.
	int32_t e = uint16_t(arctangent(dx, dy) - listener->yaw - 16384);
	if (e > 32768) e = 65536 - e;
	const int32_t volume = variables->volume;
	// Three quarters of the volume is the most a side can lose. For volume 256, m is 192: e of 0
	// gives left 64 and right 256, e of 16384 gives 256 on both, and e of 32768 gives left 256 and
	// right 64.
	const int32_t m = volume - (volume >> 2);
	if (e > 16384)
	{
		variables->left_volume = volume;
		variables->right_volume = volume - int32_t(int64_t(e - 16384) * m / 16384);
	}
	else
	{
		variables->right_volume = volume;
		variables->left_volume = volume - int32_t(int64_t(16384 - e) * m / 16384);
	}
}

// True when the source lies below the media surface at its own position. Either the play flags or
// the definition's flags can rule this out, and those tests come before any mesh query.
bool source_is_media_obstructed(const sound_variables *variables, const sound_definition *definition, const world_location3d *source)
{
	if (variables->flags & _play_sound_cannot_be_media_obstructed_flag) return false;
	if (definition->flags & _sound_cannot_be_media_obstructed_flag) return false;
	// Without a loaded mesh there is no media to ask about, so the mesh calls below must not be
	// reached.
	if (!get_mesh_header()) return false;
	// Dividing by 64 turns world coordinates into texture pixel coordinates: x of 640 is pixel 10.
	if (!mesh_texture_pixel_is_media(source->position.x / 64, source->position.y / 64)) return false;
	const world_point2d point = {source->position.x, source->position.y};
	return source->position.z < get_mesh_height(&point, _mesh_height_media);
}

int32_t clamp_to_int16(int64_t value)
{
	return int32_t(std::clamp<int64_t>(value, INT16_MIN, INT16_MAX));
}

// A channel whose sound goes: the back end stops it, the sound loses a holder.
void release_channel(int16_t index, sound_channel_data *channel)
{
	// Makes a second release harmless. Without this test the reference count would drop twice for
	// one holder.
	if (channel->sound_index == NONE) return;
	if (sound_manager.platform_sound.channel_free) sound_manager.platform_sound.channel_free(index);
	// The definition has to be looked up before sound_index is overwritten, since that index is
	// the only link from the channel to its sound. The count matches the increment in
	// use_sound_channel.
	sound_definition *definition = get_sound_definition(channel->sound_index);
	if (definition && definition->reference_count > 0) definition->reference_count--;
	channel->sound_index = NONE;
	channel->dynamic_source = nullptr;
	channel->source_identifier = NONE;
	channel->flags = 0;
}

// A sound that plays to its end is not announced to this code. The channel stays taken until this
// poll finds the back end idle and gives up its hold on the sound.
void free_idle_sound_channels(void)
{
	for (int16_t i = 0; i < NUMBER_OF_FOREGROUND_SOUND_CHANNELS; ++i)
	{
		const sound_channel_data *channel = get_channel(i);
		if (channel->sound_index != NONE && sound_channel_state(i) == _sound_channel_idle) free_sound_channel(i);
	}
}

void update_stereo_sound_sources(void)
{
	for (int16_t i = 0; i < NUMBER_OF_FOREGROUND_SOUND_CHANNELS; ++i)
	{
		sound_channel_data *channel = get_channel(i);
		if (channel->sound_index == NONE) continue;
		// A dynamic source is the caller's own location, read again on each pass so that the sound
		// follows it. Once orphaned, the channel goes on from the last copy in channel->source.
		if (channel->dynamic_source)
		{
			channel->source = *channel->dynamic_source;
			channel->variables.location = channel->source;
		}
		// A sound started without a source has no place in the world. The null makes
		// update_sound_variables leave its volume alone, and the channel is still sent to the back
		// end.
		const world_location3d *source = (channel->flags & _sound_channel_has_invalid_source_flag) ? nullptr : &channel->source;
		// Works on a copy, because sound_channel_update stores the new values in the channel
		// itself once they have been sent.
		sound_variables variables = channel->variables;
		update_sound_variables(&variables, channel->sound_index, source, false);
		// A sound that has faded to nothing with distance gives up its channel. It does not resume
		// if the listener comes back.
		if (variables.volume == 0) free_sound_channel(i);
		else sound_channel_update(i, &variables, false);
	}
}

// Every channel holding a sound, sent again.
void resend_channels(void)
{
	for (int16_t i = 0; i < TOTAL_NUMBER_OF_SOUND_CHANNELS; ++i)
	{
		const sound_channel_data *channel = get_channel(i);
		if (channel && channel->sound_index != NONE) sound_channel_update(i, &channel->variables, false);
	}
}

void free_every_channel(void)
{
	for (int16_t i = 0; i < TOTAL_NUMBER_OF_SOUND_CHANNELS; ++i)
	{
		const sound_channel_data *channel = get_channel(i);
		if (channel && channel->sound_index != NONE) free_sound_channel(i);
	}
}

// Waits for the next local tick, at most FADE_STEP_MAXIMUM_MILLISECONDS of
// the wall clock (local time may be paused).
void wait_for_fade_step(uint32_t local_start)
{
	const auto started = std::chrono::steady_clock::now();
	for (;;)
	{
		platform_specific_update(true);
		// Tests for a change rather than for a later time, so wrapping of the tick counter does
		// not matter.
		if (sound_local_time() != local_start) return;
		if (std::chrono::steady_clock::now() - started >= std::chrono::milliseconds(FADE_STEP_MAXIMUM_MILLISECONDS)) return;
		// Gives the processor up between checks instead of spinning through the wait.
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
}

void popup_sound_volume(int32_t volume)
{
	const int16_t list = string_list_tag_to_string_index(INTERNAL_SOUND_VOLUME_STRING_TAG);
	if (list == NONE) return;
	const char *label = get_string_from_list(list, 0);
	// The list holds the label at 0, the text for zero volume at 1 and the text that takes the
	// percentage at 2. Half of the maximum volume is reported as 50.
	const char *format = get_string_from_list(list, volume == 0 ? 1 : 2);
	char text[TEMPORARY_BUFFER_SIZE];
	const report_format_argument percentage = {report_format_argument::integer, volume * 100 / MAXIMUM_SOUND_VOLUME, 0.0, nullptr};
	format_report_string(text, sizeof(text), format ? format : "", &percentage, 1);
	set_console_popup(label ? label : "", text, VOLUME_POPUP_TICKS);
}

// ---------------------------------------------------------------- the operations of services_sound.h

void manager_initialize_sound_manager(void)
{
	// 1.
	if (sound_manager.globals) dispose_sound_manager();
	// 2.
	read_sound_preferences();
	// 3.
	const sound_preferences_data *preferences = get_sound_preferences();
	// Without a record the provider counts as OpenAL. Both accepted values lead to the same chosen
	// back end, and any other value leaves the globals null and the game silent.
	const int16_t provider = preferences ? preferences->provider_id : int16_t(_sound_provider_openal);
	if ((provider == _sound_provider_native || provider == _sound_provider_openal) && sound_manager.chosen_back_end)
	{
		sound_manager.globals = static_cast<sound_manager_globals *>(new_pointer_z(sizeof(sound_manager_globals)));
		if (!sound_manager.globals)
		{
			error_message(_error_out_of_memory, VAEL_HERE, "couldn't allocate #%d bytes for sound manager globals", int(sizeof(sound_manager_globals)));
		}
		else
		{
			// The allocation is zeroed, which would mark each channel as holding sound 0, so they
			// are cleared one by one to NONE.
			for (sound_channel_data &channel : sound_manager.globals->sound_channels) clear_channel(&channel);
			sound_manager.globals->global_ambient_sound_index = NONE;
			sound_manager.globals->enable_3D_sound = true;
			// The table is copied, so a later set_sound_back_end does not alter the running one.
			// It must be in place before initialize is called through it.
			sound_manager.platform_sound = *sound_manager.chosen_back_end;
			if (!sound_manager.platform_sound.initialize || !sound_manager.platform_sound.initialize())
			{
				// A back end that cannot start leaves the same state as having none: no globals
				// and an empty table.
				free_and_clear(sound_manager.globals);
				sound_manager.platform_sound = platform_sound_impl{};
			}
		}
	}
	// 4.
	if (!sound_manager.definitions_set_up)
	{
		// This part runs once for the whole run, even without a back end, because definitions also
		// serve subtitles. The flag also keeps dispose_sound_manager from being registered with
		// atexit again on a later initialize.
		sound_manager.definitions_set_up = true;
		initialize_sound_definitions();
		initialize_sound_vael();
		atexit(dispose_sound_manager);
	}
}

void manager_initialize_sound_manager_for_new_map(void)
{
	// The definitions are prepared before the test for globals, so that a silent game still has
	// them for its map.
	initialize_sound_definitions_for_new_map();
	initialize_sound_vael_for_new_map();
	sound_manager_globals *globals = sound_manager.globals;
	if (!globals) return;
	if (globals->initialized) log_message(VAEL_HERE, "assert: %s", "!sound_manager_globals->initialized");
	// The record was freed when the last map was disposed, so it is loaded again here, before its
	// flags go to the back end.
	read_sound_preferences();
	const sound_preferences_data *preferences = get_sound_preferences();
	// Stays false until the back end has opened its channels. A failure returns with it false,
	// which keeps the playing calls silent for this map.
	globals->initialized = false;
	if (!sound_manager.platform_sound.initialize_channels ||
		!sound_manager.platform_sound.initialize_channels(preferences ? preferences->flags : 0))
		return;
	for (sound_channel_data &channel : globals->sound_channels) clear_channel(&channel);
	globals->last_update_time = 0;
	globals->initialized = true;
	globals->mute = false;
	// The global ambient sound does not carry over between maps, so set_global_ambient_sound_index
	// has to be called after this.
	globals->global_ambient_sound_index = NONE;
}

void manager_initialize_sound_mesh_parameters_for_new_map(void)
{
	if (initialized_globals() && sound_manager.platform_sound.initialize_mesh_parameters)
		sound_manager.platform_sound.initialize_mesh_parameters();
}

// Ends a map in a fixed order: fade, free the channels, close them in the back end, and only then
// release the sample blocks, whose headers were handed to the back end as buffers.
void manager_dispose_sound_manager_from_old_map(void)
{
	sound_manager_globals *globals = sound_manager.globals;
	if (globals && globals->initialized)
	{
		sound_manager_fade_out(MAP_END_FADE_TICKS);
		// What the fade left (nothing audible, or a muted manager's channels).
		free_every_channel();
		if (sound_manager.platform_sound.dispose_channels) sound_manager.platform_sound.dispose_channels();
		release_sound_sample_blocks();
		globals->initialized = false;
	}
	// The preferences are saved even if the channels never opened. The fade above puts the
	// player's volume back before it returns; otherwise a volume of 0 would be written here.
	if (globals && sound_preferences_globals.data)
	{
		write_preferences(&sound_preferences_globals);
		free_preferences(&sound_preferences_globals);
	}
	dispose_sound_definitions_from_old_map();
	dispose_ambient_sound_definitions_from_old_map();
	dispose_sound_vael_from_old_map();
}

void manager_play_sound_with_flags(int32_t sound_index, int32_t source_identifier, const world_location3d *source, int32_t pitch, uint32_t flags)
{
	if (sound_index == NONE) return;
	const int16_t index = int16_t(sound_index);
	sound_manager_globals *globals = initialized_globals();
	// When nothing can be heard, a permutation is still picked and its subtitle shown. The pick is
	// also recorded in the definition, just as for a sound that plays.
	if (!globals || globals->mute || master_volume() <= 0 || sound_index < 0 || sound_index > INT16_MAX)
	{
		show_subtitle_for_sound(index, get_random_sound_permutation(index));
		return;
	}
	sound_variables variables;
	new_sound_variables_from_source(&variables, index, source, pitch, false, uint16_t(flags));
	variables.bIsLocal = !source;
	// start_sound shows the subtitle itself, even when it returns NONE, so nothing more is needed
	// on failure.
	const int16_t channel_index = start_sound(index, &variables);
	if (channel_index == NONE) return;
	if (sound_manager.platform_sound.channel_3D) sound_manager.platform_sound.channel_3D(channel_index, source != nullptr);
	sound_channel_data *channel = get_channel(channel_index);
	// Keeps the caller's pointer, not a copy. It must stay valid until the channel is freed or
	// manager_orphan_sounds is called for this identifier, since each update pass may read through
	// it.
	channel->dynamic_source = source;
	if (source)
	{
		channel->source = *source;
		channel->source_identifier = int16_t(source_identifier);
	}
	else
	{
		channel->flags |= _sound_channel_has_invalid_source_flag;
		channel->source_identifier = NONE;
	}
}

// To be called when a source is about to go away. Its channels either stop or drop the pointer to
// the source, depending on the definition, and a sound that goes on plays from its last known
// location.
void manager_orphan_sounds(int32_t source_identifier)
{
	// Channels without an owner carry NONE as their identifier, so a negative value is turned away
	// rather than matched against them.
	if (source_identifier < 0)
	{
		vael_assert(source_identifier >= 0);
		return;
	}
	if (!initialized_globals()) return;
	for (int16_t i = 0; i < NUMBER_OF_FOREGROUND_SOUND_CHANNELS; ++i)
	{
		sound_channel_data *channel = get_channel(i);
		if (channel->sound_index == NONE || channel->source_identifier != source_identifier) continue;
		const sound_definition *definition = get_sound_definition(channel->sound_index);
		if (definition && (definition->flags & _sound_stopped_when_source_disappears_flag)) free_sound_channel(i);
		else
		{
			channel->dynamic_source = nullptr;
			channel->source_identifier = NONE;
		}
	}
}

void manager_sound_mute(bool mute)
{
	// Only sets the flag. Channels already playing are not stopped; new sounds and loads are what
	// test it.
	if (sound_manager_globals *globals = initialized_globals()) globals->mute = mute;
}

int16_t manager_sound_definition_index(tag sound_tag)
{
	return sound_tag_to_sound_index(sound_tag);
}

bool manager_ambient_sound_parameters(tag ambient_sound_tag, ambient_sound_parameters *parameters)
{
	const int16_t index = ambient_sound_tag_to_ambient_sound_index(ambient_sound_tag);
	const ambient_sound_definition *definition = get_ambient_sound_definition(index);
	// On failure nothing is written to parameters, so the caller must look at the result first.
	if (!definition || !parameters) return false;
	parameters->definition_index = index;
	parameters->inner_radius = definition->inner_radius;
	parameters->outer_radius = definition->outer_radius;
	// The volume range comes from the background sound of the ambient definition. Without one, the
	// range is the full volume with no variation.
	const sound_definition *background = get_sound_definition(definition->sound_indexes[_ambient_sound_background_sound]);
	parameters->volume_lower_bound = background ? background->volume_lower_bound : int16_t(MAXIMUM_SOUND_VOLUME);
	parameters->volume_delta = background ? background->volume_delta : 0;
	return true;
}

} // namespace

// ---------------------------------------------------------------- preferences

sound_preferences_data *get_sound_preferences(void)
{
	return static_cast<sound_preferences_data *>(sound_preferences_globals.data);
}

void default_sound_preferences(void *record)
{
	sound_preferences_data *preferences = static_cast<sound_preferences_data *>(record);
	preferences->flags = _sound_preferences_ambient_flag;
	preferences->sound_channel_count = 5;
	preferences->master_volume = MAXIMUM_SOUND_VOLUME;
	preferences->master_pitch = 256;
	preferences->provider_id = _sound_provider_openal;
}

bool verify_sound_preferences(void *record)
{
	sound_preferences_data *preferences = static_cast<sound_preferences_data *>(record);
	preferences->sound_channel_count = std::clamp<int16_t>(preferences->sound_channel_count, 1, 5);
	preferences->master_volume = std::clamp<int16_t>(preferences->master_volume, 0, MAXIMUM_SOUND_VOLUME);
	// Pitch is forced back to neutral whatever the record holds, so a stored pitch has no effect.
	preferences->master_pitch = 256;
	if (preferences->provider_id < _sound_provider_none || preferences->provider_id > _sound_provider_openal)
		preferences->provider_id = _sound_provider_openal;
	// Out-of-range values are repaired rather than refused, so the record is accepted in each
	// case.
	return true;
}

// ---------------------------------------------------------------- set-up

sound_manager_globals *get_sound_manager_globals(void)
{
	return sound_manager.globals;
}

// Takes effect at the next initialize, which reads through this pointer, so the table must still
// exist then. Null means silence.
void set_sound_back_end(const platform_sound_impl *back_end)
{
	sound_manager.chosen_back_end = back_end;
}

void sound_manager_fill_services(sound_services *services)
{
	services->play_sound_with_flags = manager_play_sound_with_flags;
	services->orphan_sounds = manager_orphan_sounds;
	services->sound_mute = manager_sound_mute;
	services->initialize_sound_manager = manager_initialize_sound_manager;
	services->initialize_sound_manager_for_new_map = manager_initialize_sound_manager_for_new_map;
	services->initialize_sound_mesh_parameters_for_new_map = manager_initialize_sound_mesh_parameters_for_new_map;
	services->dispose_sound_manager_from_old_map = manager_dispose_sound_manager_from_old_map;
	services->sound_definition_index = manager_sound_definition_index;
	services->ambient_sound_parameters = manager_ambient_sound_parameters;
}

// Frees the preferences without writing them; saving is done at the end of a map. A repeated call,
// such as the one at exit after an earlier dispose, finds no globals and stops.
void dispose_sound_manager(void)
{
	free_preferences(&sound_preferences_globals);
	if (!sound_manager.globals) return;
	// Channels are closed before the back end as a whole, and only if a map had opened them.
	if (sound_manager.globals->initialized && sound_manager.platform_sound.dispose_channels) sound_manager.platform_sound.dispose_channels();
	if (sound_manager.platform_sound.dispose) sound_manager.platform_sound.dispose();
	sound_manager.platform_sound = platform_sound_impl{};
	free_and_clear(sound_manager.globals);
}

const platform_sound_impl *get_platform_sound(void)
{
	// Points at the running copy of the table, which is emptied on dispose, so its entries must be
	// tested for null on use.
	return sound_manager.globals ? &sound_manager.platform_sound : nullptr;
}

void set_sound_random_source(sound_random_proc proc)
{
	sound_manager.random = proc;
}

uint16_t sound_random(void)
{
	return sound_manager.random ? sound_manager.random() : local_random();
}

int32_t sound_random_part(int32_t d)
{
	if (d <= 0) return 0;
	// Scales a 16-bit draw to 0..d-1 without a division: d of 10 and a draw of 32768 give 5, and
	// 65535 gives 9. A bound plus its delta is therefore never quite reached.
	return int32_t((int64_t(d) * sound_random()) >> 16);
}

uint32_t sound_local_time(void)
{
	// Reads as 0 while there is no game, so time appears to stand still.
	return game ? uint32_t(game->local_time.load()) : 0;
}

void set_sound_listener_source(sound_listener_source_proc proc)
{
	sound_manager.listener = proc;
}

const world_location3d *sound_listener(void)
{
	// May give null, in which case update_sound_variables leaves the volume as it was.
	return sound_manager.listener ? sound_manager.listener() : sound_listener_proc();
}

// ---------------------------------------------------------------- the pass

void sound_manager_update(int32_t ticks_elapsed)
{
	sound_manager_globals *globals = initialized_globals();
	if (!globals) return;
	const int32_t now = int32_t(sound_local_time());
	// Limits the pass to one per tick however often it is called. Being a test for equality, it
	// still lets the pass run if local time starts again from a lower value.
	if (now == globals->last_update_time) return;
	platform_sound_impl &platform = sound_manager.platform_sound;
	// 1-3.
	if (platform.update) platform.update(true);
	// Ended sounds are dropped first, so that the steps after it do not spend work on them.
	free_idle_sound_channels();
	if (globals->enable_3D_sound) update_stereo_sound_sources();
	// 4.
	update_background_ambient_sound_sources();
	update_positional_ambient_sound_sources(ticks_elapsed);
	// 5.
	if (platform.update) platform.update(false);
	globals->last_update_time = now;
}

// ---------------------------------------------------------------- permutations, variables, subtitles

int16_t get_random_sound_permutation(int16_t sound_index)
{
	sound_definition *definition = get_sound_definition(sound_index);
	if (!definition) return NONE;
	int16_t result = NONE;
	uint16_t played = definition->permutations_played_flags;
	const int32_t n = definition->number_of_permutations;
	// 1, 2.
	if (definition->play_fraction >= sound_random() && n > 0 && n <= MAXIMUM_PERMUTATIONS_PER_SOUND)
	{
		// One bit for each permutation: n of 3 gives 7, and n of 16 gives 65535. Once all of them
		// are set, the round starts over from 0.
		const uint16_t all = uint16_t((1u << n) - 1);
		if ((played & all) == all) played = 0;
		// A random start, then a walk downwards past the used ones. With n of 3, bits 0 and 1 used
		// and p of 0, the walk wraps to 2 and picks it; all bits are then set and the next call
		// begins a new round.
		int32_t p = sound_random() % n;
		auto step_down = [n](int32_t q) { return q == 0 ? n - 1 : q - 1; };
		// 3.
		for (;;)
		{
			if (played & (1u << p))
			{
				p = step_down(p);
				if ((played & all) == all) break;
				continue;
			}
			// Marked before the skip test, so a skipped permutation also counts as used for this
			// round. This is also what ends the loop, as each pass either sets a bit or moves on
			// towards a clear one.
			played = uint16_t(played | (1u << p));
			const sound_permutation_data *permutation = get_sound_permutation(sound_index, int16_t(p));
			const uint16_t skip = permutation ? permutation->skip_fraction : 0;
			if (skip > sound_random())
			{
				p = step_down(p);
				// With no unused permutation left, the one just stepped to is taken even though
				// its bit is set, so the skip test alone cannot lead to NONE.
				if ((played & all) == all) break;
				continue;
			}
			break;
		}
		result = int16_t(p);
	}
	// 4.
	definition->permutations_played_flags = played;
	definition->last_permutation_picked = result;
	definition->local_tick_last_played = sound_local_time();
	return result;
}

void new_sound_variables_from_source(sound_variables *variables, int16_t sound_index, const world_location3d *source, int32_t pitch,
	bool is_ambient_sound, uint16_t flags)
{
	*variables = sound_variables{};
	const sound_definition *definition = get_sound_definition(sound_index);
	// An unknown sound leaves zeroed variables, and start_sound turns away a volume of 0.
	if (!definition) return;
	// Must be set before update_sound_variables runs, since the media test reads these flags.
	variables->flags = flags;
	// The definition's random pitch is scaled by the caller's in 256ths: a choice of 256 with a
	// pitch of 512 gives 512. The result is clamped to the 16-bit range.
	const int64_t chosen_pitch = int64_t(definition->pitch_lower_bound) + sound_random_part(definition->pitch_delta);
	variables->original_pitch = clamp_to_int16(chosen_pitch * pitch / 256);
	variables->original_volume = clamp_to_int16(int64_t(definition->volume_lower_bound) + sound_random_part(definition->volume_delta));
	variables->bIsLocal = false;
	variables->loudness = definition->loudness;
	variables->pitch = variables->original_pitch;
	if (source)
	{
		// Without a listener nothing sets a volume: the sound is not heard.
		update_sound_variables(variables, sound_index, source, is_ambient_sound);
	}
	else
	{
		variables->volume = variables->left_volume = variables->right_volume = variables->original_volume;
		variables->bHasSource = false;
	}
}

// Recomputes volume and pitch from the original values, so repeated calls do not wear them down.
// Left and right volumes are worked out here only while 3D sound is off.
void update_sound_variables(sound_variables *variables, int16_t sound_index, const world_location3d *source, bool is_ambient_sound)
{
	// 1.
	if (!source)
	{
		variables->bHasSource = false;
		return;
	}
	variables->bHasSource = true;
	const world_location3d *listener = sound_listener();
	const sound_definition *definition = get_sound_definition(sound_index);
	if (!listener || !definition) return;
	// 2.
	variables->loudness = definition->loudness;
	variables->location = *source;
	variables->pitch = variables->original_pitch;
	// 3, 4.
	if (is_ambient_sound) variables->volume = variables->original_volume;
	else
	{
		const world_point2d from = {source->position.x, source->position.y};
		const world_point2d to = {listener->position.x, listener->position.y};
		const bool obstructed = source_is_media_obstructed(variables, definition, source);
		// Distance is measured in the plane, so a difference in height does not make a sound
		// quieter.
		const int32_t attenuation = distance_to_volume(definition->loudness, obstructed, distance2d(&from, &to));
		// Attenuation is in 256ths: an original volume of 200 at 128 becomes 100.
		variables->volume = int32_t((int64_t(variables->original_volume) * attenuation) >> 8);
	}
	// 5.
	if (!(sound_manager.globals && sound_manager.globals->enable_3D_sound)) angle_and_volume_to_stereo_volume(variables, listener);
}

// For a normal unobstructed sound, the volume is 256 up to 6144 and 0 past 18432. At 12288 it is
// 256 * 6144 / 12288 = 128.
int32_t distance_to_volume(int16_t loudness, bool obstructed, world_distance distance)
{
	const sound_loudness_behavior_definition &behavior = loudness_behavior(loudness);
	const depth_curve_data &curve = obstructed ? behavior.obstructed_curve : behavior.unobstructed_curve;
	if (distance <= curve.maximum_volume_distance) return curve.maximum_volume;
	// Past these two tests the distance lies strictly above the near bound and no further than the
	// far one, so the divisor below is at least 1 even for the all-zero curve.
	if (distance > curve.minimum_volume_distance) return curve.minimum_volume;
	return curve.minimum_volume + int32_t(int64_t(curve.maximum_volume - curve.minimum_volume) * (curve.minimum_volume_distance - distance) /
										   (curve.minimum_volume_distance - curve.maximum_volume_distance));
}

void show_subtitle_for_sound(int16_t sound_index, int16_t permutation_index)
{
	const sound_definition *definition = get_sound_definition(sound_index);
	if (!definition || definition->subtitle_string_list_index == NONE) return;
	// Subtitles appear when the preference asks for them, and also without it when the master
	// volume is 0.
	if (!(game_preferences_flags() & GAME_PREFERENCE_SHOW_SUBTITLES_FLAG) && master_volume() != 0) return;
	int32_t p = permutation_index;
	// Each permutation normally has its own line: a first index of 10 and permutation 2 give
	// string 12. A sound with a shared subtitle, or one that picked no permutation, uses the first
	// line.
	if (p == NONE || (definition->flags & _sound_all_permutations_use_same_subtitle_flag)) p = 0;
	const char *text = get_string_from_list(definition->subtitle_string_list_index, definition->first_subtitle_within_string_list_index + p);
	// The text is passed as an argument, not as the format, so a percent sign in a subtitle is
	// printed as it stands.
	if (text) cprintf(false, "%s", text);
}

// ---------------------------------------------------------------- loading and channels

bool preload_sound(int16_t sound_index)
{
	sound_definition *definition = get_sound_definition(sound_index);
	sound_definition_side *side = get_sound_definition_side(sound_index);
	if (!definition || !side) return false;
	if (side->headers) return true;
	const sound_manager_globals *globals = initialized_globals();
	if (!globals || globals->mute || master_volume() <= 0 || side->refused) return false;
	uint8_t *buffer = get_sound_decompression_buffer();
	if (!buffer) return false;

	// Local time is stopped so that a slow load does not use up game ticks. The earlier state is
	// remembered, as time may already have been paused by someone else.
	const bool was_paused = game && local_time_is_paused();
	if (game) pause_local_time(true);
	const uint64_t size = sound_sample_block_size(definition);
	// The size is 64-bit; a value that does not fit size_t is treated as a failed allocation
	// instead of being cut short.
	side->headers = size <= SIZE_MAX ? static_cast<sampled_sound_header *>(new_pointer(size_t(size))) : nullptr;
	if (!side->headers)
	{
		error_message(_error_out_of_memory, VAEL_HERE, "couldn't allocate #%lld bytes for sampled sound", static_cast<long long>(size));
	}
	else
	{
		side->block_size = size_t(size);
		load_sound_definition_data(sound_index, buffer, DECOMPRESSION_BUFFER_SIZE);
	}
	if (game) pause_local_time(was_paused);
	// Looks at headers after the load instead of assuming success.
	return side->headers != nullptr;
}

// Chooses among the foreground channels without changing any. A result other than NONE may still
// hold a sound, which the caller must free before using the channel.
int16_t find_best_sound_channel_index(int16_t sound_index, const sound_variables *variables)
{
	const sound_definition *definition = get_sound_definition(sound_index);
	if (!definition || !sound_manager.globals) return NONE;
	uint16_t flags[NUMBER_OF_FOREGROUND_SOUND_CHANNELS] = {};
	bool any_contains = false;
	for (int16_t i = 0; i < NUMBER_OF_FOREGROUND_SOUND_CHANNELS; ++i)
	{
		const sound_channel_data *channel = get_channel(i);
		// The back end is asked only about channels that hold a sound. One that has finished but
		// has not yet been collected counts as free.
		const int16_t state = channel->sound_index == NONE ? int16_t(_sound_channel_idle) : sound_channel_state(i);
		if (channel->sound_index == NONE || state == _sound_channel_idle)
		{
			flags[i] = _channel_is_free_flag;
			continue;
		}
		if (channel->sound_index == sound_index)
		{
			flags[i] |= _channel_contains_the_sound_flag;
			any_contains = true;
		}
		const bool louder = variables->loudness > channel->variables.loudness;
		const bool as_loud_but_much_stronger =
			variables->loudness == channel->variables.loudness && variables->volume - channel->variables.volume > ABORT_VOLUME_THRESHHOLD;
		// A playing sound gives way only to a higher loudness, or to the same loudness with a
		// volume greater by more than the threshold. A channel that is busy and full is not taken
		// over.
		if (state != _sound_channel_busy_and_full && (louder || as_loud_but_much_stronger)) flags[i] |= _channel_can_be_aborted_flag;
	}
	// Gives the lowest channel with all the wanted bits and none of the unwanted ones.
	auto first = [&flags](uint16_t wanted, uint16_t unwanted) -> int16_t {
		for (int16_t i = 0; i < NUMBER_OF_FOREGROUND_SOUND_CHANNELS; ++i)
		{
			if ((flags[i] & wanted) == wanted && !(flags[i] & unwanted)) return i;
		}
		return NONE;
	};
	const bool cannot_restart = definition->flags & _sound_cannot_be_restarted_flag;
	if (definition->flags & _sound_can_occupy_multiple_channels_flag)
	{
		const int16_t free_channel = first(_channel_is_free_flag, 0);
		if (free_channel != NONE) return free_channel;
		// A sound that may overlap itself prefers a free channel and then takes over another. If
		// it cannot be restarted, channels already playing it are left out.
		return cannot_restart ? first(_channel_can_be_aborted_flag, _channel_contains_the_sound_flag) : first(_channel_can_be_aborted_flag, 0);
	}
	// A sound limited to one channel does not start a second copy, even if others are free. It can
	// only replace itself, and only where the takeover rule allows; otherwise the request is
	// dropped.
	if (any_contains) return cannot_restart ? int16_t(NONE) : first(_channel_contains_the_sound_flag | _channel_can_be_aborted_flag, 0);
	const int16_t free_channel = first(_channel_is_free_flag, 0);
	return free_channel != NONE ? free_channel : first(_channel_can_be_aborted_flag, 0);
}

// Claims a channel for a sound and counts it as a holder. Each claim is paired with one
// release_channel, which lowers the count again.
void use_sound_channel(int16_t channel_index, int16_t sound_index)
{
	sound_channel_data *channel = get_channel(channel_index);
	sound_definition *definition = get_sound_definition(sound_index);
	if (!channel || !definition) return;
	// A channel that already holds this sound is kept as it is and not counted again. A different
	// sound must have been freed first.
	if (channel->sound_index != NONE)
	{
		vassert(channel->sound_index == sound_index, "sound_channel->sound_index==sound_index");
		return;
	}
	channel->flags = 0;
	channel->sound_index = sound_index;
	channel->start_tick = sound_local_time();
	channel->dynamic_source = nullptr;
	channel->source_identifier = NONE;
	definition->reference_count++;
}

void free_sound_channel(int16_t channel_index)
{
	sound_channel_data *channel = get_channel(channel_index);
	if (channel) release_channel(channel_index, channel);
}

// Returns the channel now playing, or NONE. The permutation is chosen and its subtitle shown
// before volume and channels are looked at, so a sound too faint to play still has its subtitle.
int16_t start_sound(int16_t sound_index, sound_variables *variables)
{
	// 1.
	const int16_t permutation = get_random_sound_permutation(sound_index);
	show_subtitle_for_sound(sound_index, permutation);
	// 2, 3.
	if (permutation == NONE || variables->volume <= 0) return NONE;
	const int16_t channel_index = find_best_sound_channel_index(sound_index, variables);
	if (channel_index == NONE) return NONE;
	// 4.
	if (get_channel(channel_index)->sound_index != NONE) free_sound_channel(channel_index);
	// 5.
	if (!preload_sound(sound_index)) return NONE;
	const sampled_sound_header *header = get_sound_permutation_header(sound_index, permutation);
	// Only IMA compressed permutations with at least one sample are passed to the back end. The
	// channel is claimed after this test, so a rejected sound leaves no reference behind.
	if (!header || !(header->flags & _sound_is_ima_compressed_flag) || header->number_of_samples == 0) return NONE;
	// 6, 7.
	use_sound_channel(channel_index, sound_index);
	// The settings go out before the buffer, with initialize set, so the back end has volume and
	// pitch when the samples arrive.
	sound_channel_update(channel_index, variables, true);
	if (sound_manager.platform_sound.channel_buffer) sound_manager.platform_sound.channel_buffer(channel_index, header, get_sound_definition_tag(sound_index));
	return channel_index;
}

// The single way to the back end for volume and pitch. Master settings are applied to a copy,
// while the channel keeps the unscaled values.
void sound_channel_update(int16_t channel_index, const sound_variables *variables, bool initialize)
{
	sound_channel_data *channel = get_channel(channel_index);
	if (!channel || !variables) return;
	const int64_t master = master_volume();
	sound_variables scaled = *variables;
	scaled.volume = int32_t((scaled.volume * master) >> 8);
	scaled.left_volume = int32_t((scaled.left_volume * master) >> 8);
	scaled.right_volume = int32_t((scaled.right_volume * master) >> 8);
	scaled.pitch = int32_t((int64_t(scaled.pitch) * master_pitch()) >> 8);
	if (sound_manager.platform_sound.channel_update) sound_manager.platform_sound.channel_update(channel_index, &scaled, initialize);
	// Storing the scaled values would apply the master volume again on each resend. With 200
	// stored, a master of 128 sends 100 and a later 64 sends 50, not 25.
	channel->variables = *variables;
}

int16_t sound_channel_state(int16_t channel)
{
	// With no back end to ask, a channel counts as idle.
	if (!sound_manager.globals || !channel_valid(channel) || !sound_manager.platform_sound.channel_state) return _sound_channel_idle;
	return sound_manager.platform_sound.channel_state(channel);
}

// ---------------------------------------------------------------- the other calls

void play_stereo_sound(int16_t sound_index)
{
	sound_manager_globals *globals = initialized_globals();
	const sound_definition *definition = get_sound_definition(sound_index);
	if (!globals || globals->mute || !definition || master_volume() <= 0) return;
	// 1.
	sound_variables variables{};
	variables.original_volume = variables.volume = variables.left_volume = variables.right_volume =
		clamp_to_int16(int64_t(definition->volume_lower_bound) + sound_random_part(definition->volume_delta));
	variables.original_pitch = variables.pitch = clamp_to_int16(int64_t(definition->pitch_lower_bound) + sound_random_part(definition->pitch_delta));
	variables.loudness = definition->loudness;
	if (variables.volume <= 0) return;
	// 2.
	sound_channel_data *channel = get_channel(STEREO_BACKGROUND_SOUND_CHANNEL);
	// The same sound keeps its channel and its one reference; a different one is released first,
	// as use_sound_channel refuses an occupied channel.
	if (channel->sound_index != NONE && channel->sound_index != sound_index) free_sound_channel(STEREO_BACKGROUND_SOUND_CHANNEL);
	if (channel->sound_index == NONE) use_sound_channel(STEREO_BACKGROUND_SOUND_CHANNEL, sound_index);
	// 3.
	const int16_t permutation = get_random_sound_permutation(sound_index);
	if (permutation == NONE) return;
	const bool loaded = preload_sound(sound_index);
	sound_channel_update(STEREO_BACKGROUND_SOUND_CHANNEL, &variables, true);
	const sampled_sound_header *header = get_sound_permutation_header(sound_index, permutation);
	if (loaded && header && sound_manager.platform_sound.channel_buffer)
		sound_manager.platform_sound.channel_buffer(STEREO_BACKGROUND_SOUND_CHANNEL, header, get_sound_definition_tag(sound_index));
}

// NONE acts as a wildcard in either argument, and with both NONE each foreground channel in use is
// freed. Background channels are not touched.
void stop_sound(int32_t source_identifier, int32_t sound_index)
{
	if (!initialized_globals()) return;
	for (int16_t i = 0; i < NUMBER_OF_FOREGROUND_SOUND_CHANNELS; ++i)
	{
		const sound_channel_data *channel = get_channel(i);
		if (channel->sound_index == NONE) continue;
		if (source_identifier != NONE && channel->source_identifier != source_identifier) continue;
		if (sound_index != NONE && channel->sound_index != sound_index) continue;
		free_sound_channel(i);
	}
}

// Covers the background channels too. NONE asks whether anything at all is playing, which the fade
// uses to decide if there is something to fade.
bool sound_is_playing(int32_t sound_index)
{
	if (!initialized_globals()) return false;
	for (int16_t i = 0; i < TOTAL_NUMBER_OF_SOUND_CHANNELS; ++i)
	{
		const sound_channel_data *channel = get_channel(i);
		if (channel->sound_index == NONE) continue;
		if (sound_index != NONE && channel->sound_index != sound_index) continue;
		if (sound_channel_state(i) != _sound_channel_idle) return true;
	}
	return false;
}

bool get_sound_mute(void)
{
	const sound_manager_globals *globals = initialized_globals();
	// Without open channels the answer is muted, since nothing can be heard.
	return globals ? globals->mute : true;
}

void sound_manager_adjust_volume(int16_t mode)
{
	sound_manager_globals *globals = initialized_globals();
	sound_preferences_data *preferences = get_sound_preferences();
	if (!globals || !preferences) return;
	// Indexed by mode: one step up, one step down, silence, full volume. The last two move by the
	// whole range and rely on the clamp to land on 0 or the maximum.
	static constexpr int32_t changes[] = {SOUND_VOLUME_DELTA, -SOUND_VOLUME_DELTA, -MAXIMUM_SOUND_VOLUME, MAXIMUM_SOUND_VOLUME};
	if (mode < 0 || mode >= int16_t(sizeof(changes) / sizeof(changes[0])))
	{
		debug_printf("bad mode #%d to adjust_sound_volume()", int(mode));
		return;
	}
	const int32_t volume = std::clamp<int32_t>(preferences->master_volume + changes[mode], 0, MAXIMUM_SOUND_VOLUME);
	if (game && game->state == GAME_STATE_RUNNING) popup_sound_volume(volume);
	preferences->master_volume = int16_t(volume);
	// Mute follows the volume here, so raising it also lifts a mute set through
	// manager_sound_mute. Playing channels get the new level when they are next sent, for instance
	// by update_sound_volume.
	globals->mute = volume == 0;
}

void update_sound_volume(void)
{
	if (initialized_globals()) resend_channels();
}

// Blocks until the fade is over. It lowers master_volume in the record itself and resends the
// channels, so that value must be put back at the end.
void sound_manager_fade_out(int16_t duration)
{
	sound_preferences_data *preferences = get_sound_preferences();
	if (!initialized_globals() || !preferences || !sound_is_playing(NONE) || preferences->master_volume <= 0) return;
	// No time to fade means stopping at once. It also keeps a duration of 0 out of the division
	// below.
	if (duration <= 0)
	{
		free_every_channel();
		return;
	}
	const int16_t saved = preferences->master_volume;
	const uint32_t local_start = sound_local_time();
	const auto wall_start = std::chrono::steady_clock::now();
	int32_t phase = 0;
	do
	{
		wait_for_fade_step(sound_local_time());
		const int64_t local_ticks = int64_t(sound_local_time() - local_start);
		const int64_t wall_ticks =
			std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - wall_start).count() * TICKS_PER_SECOND / 1000;
		// The faster of the two clocks counts, so the fade ends even while local time is paused.
		// The cap keeps ticks * 256 within 32 bits.
		const int16_t ticks = int16_t(std::min<int64_t>(std::max(local_ticks, wall_ticks), INT16_MAX));
		phase = int32_t(ticks) * 256 / duration;
		if (phase > 256) phase = 256;
		// With a duration of 15 and a saved volume of 256, tick 5 gives phase 85 and volume 171.
		// From tick 15 on, the phase is 256 and the volume 0.
		preferences->master_volume = int16_t(phase >= 256 ? 0 : (256 - phase) * saved / 256);
		resend_channels();
		// A low saved volume can round to 0 before the last step. Repeating the call on later
		// steps does nothing, as freed channels hold no sound.
		if (preferences->master_volume == 0) free_every_channel();
	} while (phase < 256);
	// The player's setting comes back only after the channels are freed, so nothing is heard again
	// at full volume.
	preferences->master_volume = saved;
}

void sound_manager_start_main_menu_music(void)
{
	if (!initialized_globals()) return;
	for (int16_t i = 0; i < TOTAL_NUMBER_OF_SOUND_CHANNELS; ++i)
	{
		// Any sound still playing, not only music, holds back a new track, so this can be called
		// repeatedly.
		if (get_channel(i)->sound_index != NONE && sound_channel_state(i) != _sound_channel_idle) return;
	}
	int32_t total = 0;
	for (int16_t row = 0; row < NUMBER_OF_MAIN_MENU_MUSIC_TRACKS; ++row)
	{
		// The last track is left out of the total and of the draw, so the same one is not chosen
		// twice running.
		if (row != sound_manager.last_played_music_index) total += main_menu_music_sound_tags[row].weight;
	}
	// w lies in 0..total-1, so the running sum must pass it at some row. If row 2 was last, the
	// total is 60, and a draw of 32768 gives w of 30: row 0 brings the sum to 20, row 1 to 40, and
	// row 1 is played.
	const int32_t w = int32_t((int64_t(total) * sound_random()) >> 16);
	int32_t sum = 0;
	for (int16_t row = 0; row < NUMBER_OF_MAIN_MENU_MUSIC_TRACKS; ++row)
	{
		if (row == sound_manager.last_played_music_index) continue;
		sum += main_menu_music_sound_tags[row].weight;
		if (sum > w)
		{
			sound_manager.last_played_music_index = row;
			play_stereo_sound(sound_tag_to_sound_index(main_menu_music_sound_tags[row].sound_tag));
			return;
		}
	}
}

void sound_manager_stop_main_menu_music(void)
{
	if (!initialized_globals()) return;
	for (int16_t i = 0; i < TOTAL_NUMBER_OF_SOUND_CHANNELS; ++i)
	{
		const tag sound_tag = get_sound_definition_tag(get_channel(i)->sound_index);
		for (const main_menu_music_data &track : main_menu_music_sound_tags)
		{
			// The test against NONE_TAG keeps a channel with no tagged sound from being compared
			// with the tracks.
			if (sound_tag != NONE_TAG && sound_tag == track.sound_tag)
			{
				free_sound_channel(i);
				// One match is enough, because menu music is started on a single fixed channel.
				return;
			}
		}
	}
}

void set_global_ambient_sound_index(int16_t ambient_sound_index)
{
	if (sound_manager.globals) sound_manager.globals->global_ambient_sound_index = ambient_sound_index;
}

void toggle_3D_sound(bool enabled)
{
	// Holds across maps, since only the initialize operation sets it back to true.
	if (sound_manager.globals) sound_manager.globals->enable_3D_sound = enabled;
}
