// ambient_sound: the decompression buffer, the sound sources, the reports
// and the passes of channels 5 to 7.
#include "ambient_sound.h"

#include <algorithm>
#include <cstdlib>

#include "cseries.h"
#include "data_arrays.h"
#include "errors.h"
#include "fire.h"
#include "game.h"
#include "markers.h"
#include "mesh.h"
#include "sound_definitions.h"
#include "weather.h"

namespace
{

enum
{
	// Saturation point of a definition's phase. It is one more than the longest period, so a phase
	// held at 32767 still exceeds a period of 32766 and the random sound comes due; with equal
	// limits the test phase > period could fail forever.
	MAXIMUM_PHASE = 32767,
	MAXIMUM_PERIOD = 32766,
	// The shell's running game state (game_data.state).
	GAME_STATE_RUNNING = 2
};

struct ambient_sound_globals_data
{
	uint8_t *decompression_buffer; // for the run
};

ambient_sound_globals_data ambient_sound_globals = {};

datum_globals sound_source_array = {"sound source", MAXIMUM_SOUND_SOURCES_PER_MAP, int16_t(sizeof(sound_source_data)), 0, 0, NONE, 0, 0,
	nullptr, nullptr};

typedef void (*report_proc)(void *user_data, const world_location3d *source, int16_t ambient_sound_index, int16_t volume);

bool sound_preference(uint16_t flag)
{
	// Without preferences every flag reads as off, so the callers treat ambient sound as switched
	// off.
	const sound_preferences_data *preferences = get_sound_preferences();
	return preferences && (preferences->flags & flag);
}

bool game_is_running(void)
{
	return game && game->state == GAME_STATE_RUNNING;
}

int16_t background_sound_of(const ambient_sound_definition *definition)
{
	// Accepting a null definition lets callers pass a lookup straight in; a missing definition and
	// one without a background loop both come out as NONE.
	return definition ? definition->sound_indexes[_ambient_sound_background_sound] : int16_t(NONE);
}

// A report merges into a slot of the same definition only when its
// background loop may not take several channels.
bool merges_with(const raw_ambient_sound_data &slot, int16_t ambient_sound_index)
{
	// An empty slot holds NONE, so the reporters test for an empty slot before they ask this.
	if (slot.ambient_sound_index != ambient_sound_index) return false;
	const sound_definition *background = get_sound_definition(background_sound_of(get_ambient_sound_definition(ambient_sound_index)));
	return background && !(background->flags & _sound_can_occupy_multiple_channels_flag);
}

void start_slot(raw_ambient_sound_data *slot, const world_location3d *source, int16_t ambient_sound_index, int16_t volume)
{
	slot->ambient_sound_index = ambient_sound_index;
	// The passes set just ambient_sound_index in a fresh slot, so the rest must be filled here.
	// The zeroed volumes matter most: merge_report keeps the larger value, and anything left over
	// could outweigh the first report.
	slot->variables = sound_variables{};
	slot->variables.pitch = slot->variables.original_pitch = 256;
	slot->variables.original_volume = volume;
	// The location comes from the report that opened the slot; later merges raise the volumes but
	// leave it alone. Without a source bHasSource stays false, which is how the stereo background
	// is marked.
	if (source)
	{
		slot->variables.location = *source;
		slot->variables.bHasSource = true;
	}
}

// The report's own volumes, the larger of each kept in the slot.
void merge_report(raw_ambient_sound_data *slot, const world_location3d *source, int16_t ambient_sound_index, int16_t volume)
{
	// These stand when the ambient sound has no background loop. Such a slot survives long enough
	// to play its random sound, then scale_by_background empties it.
	int32_t volumes[3] = {256, 256, 256};
	const int16_t background = background_sound_of(get_ambient_sound_definition(ambient_sound_index));
	if (background != NONE)
	{
		sound_variables variables;
		// The variables are worked out at full volume, 256, and then scaled by the report's own
		// volume: a report of 128 whose left side comes out at 192 gives 128 * 192 / 256 = 96. The
		// products are taken in 64 bits so that they cannot overflow.
		new_sound_variables_from_source(&variables, background, source, 256, true, 0);
		volumes[0] = int32_t(int64_t(volume) * variables.volume / 256);
		volumes[1] = int32_t(int64_t(volume) * variables.left_volume / 256);
		volumes[2] = int32_t(int64_t(volume) * variables.right_volume / 256);
	}
	// Each side keeps its maximum independently and nothing is summed. Reports of left 96, right
	// 20 and left 30, right 200 merge to left 96, right 200, so one loop can stand for sources on
	// both sides.
	slot->variables.volume = std::max(slot->variables.volume, volumes[0]);
	slot->variables.left_volume = std::max(slot->variables.left_volume, volumes[1]);
	slot->variables.right_volume = std::max(slot->variables.right_volume, volumes[2]);
}

// 3.3 and 4.4: the slot's volume scaled by its background's; none or a
// volume of 0 or less empties it.
void scale_by_background(raw_ambient_sound_data *slot)
{
	const sound_definition *background = get_sound_definition(background_sound_of(get_ambient_sound_definition(slot->ambient_sound_index)));
	if (!background)
	{
		// Clearing the index is all it takes to empty a slot; the variables are left stale until
		// start_slot fills them again.
		slot->ambient_sound_index = NONE;
		return;
	}
	sound_variables &variables = slot->variables;
	// A volume of 200 with a lower bound of 128 becomes 100. A volume of 1 becomes 0 by integer
	// division, and the slot is dropped below before it can compete for a channel.
	variables.volume = int32_t(int64_t(variables.volume) * background->volume_lower_bound / 256);
	if (variables.volume <= 0)
	{
		slot->ambient_sound_index = NONE;
		return;
	}
	variables.left_volume = int32_t(int64_t(variables.left_volume) * background->volume_lower_bound / 256);
	variables.right_volume = int32_t(int64_t(variables.right_volume) * background->volume_lower_bound / 256);
	// The slot's loudness is set nowhere else, and cull_to_two ranks by it first, so scaling has
	// to come before culling.
	variables.loudness = background->loudness;
}

// 3.4: the random sound once, at a random point within its radius.
void play_random_ambient_sound(const raw_ambient_sound_data &slot, const ambient_sound_definition *definition)
{
	const int16_t sound_index = definition->sound_indexes[_ambient_sound_random_sound];
	const sound_manager_globals *globals = get_sound_manager_globals();
	const sound_preferences_data *preferences = get_sound_preferences();
	// When no sound can be heard, because the manager is missing, uninitialized or muted or the
	// master volume is 0, the subtitle of a random permutation is shown in place of the sound.
	if (!globals || !globals->initialized || globals->mute || !preferences || preferences->master_volume <= 0)
	{
		show_subtitle_for_sound(sound_index, get_random_sound_permutation(sound_index));
		return;
	}
	// The random point is laid out around the slot's location, which start_slot fills only for a
	// report with a source.
	if (!slot.variables.bHasSource)
	{
		log_message(VAEL_HERE, "assert: %s", "raw_sound->variables.bHasSource");
		return;
	}
	const sound_definition *sound = get_sound_definition(sound_index);
	if (!sound) return;

	const int32_t radius = sound_random_part(definition->random_sound_radius);
	const uint16_t direction = sound_random();
	// Turns a 16-bit direction into one of 1024 table steps of 64 units, rounded to the nearest.
	// The sum is cut back to 16 bits so that the top of the circle wraps: 65520 + 32 becomes 16,
	// index 0, and the index cannot pass 1023.
	const int32_t i = int32_t(uint16_t(direction + 32)) / 64;
	world_location3d point{};
	point.position = slot.variables.location.position;
	// A table value of 16384 stands for the full radius: radius 1024 with a cosine of 8192 moves
	// the point by 512. The height stays that of the source.
	point.position.x += int32_t(int64_t(radius) * cosine_table[i] / 16384);
	point.position.y += int32_t(int64_t(radius) * sine_table[i] / 16384);
	// Keeps the point on the map, up to the last unit of the last cell, when the source lies
	// closer to an edge than the radius.
	point.position.x = std::clamp<int32_t>(point.position.x, 0, int32_t(get_mesh_width()) * WORLD_ONE - 1);
	point.position.y = std::clamp<int32_t>(point.position.y, 0, int32_t(get_mesh_height_in_cells()) * WORLD_ONE - 1);

	sound_variables variables{};
	variables.original_pitch = variables.pitch = int32_t(sound->pitch_lower_bound) + sound_random_part(sound->pitch_delta);
	variables.original_volume = int32_t(sound->volume_lower_bound) + sound_random_part(sound->volume_delta);
	variables.loudness = sound->loudness;
	variables.bHasSource = true;
	update_sound_variables(&variables, sound_index, &point, false);
	const int16_t channel = start_sound(sound_index, &variables);
	// Without a channel the random sound is skipped; the caller still restarts the clock, so it is
	// not tried again until the next period has run.
	if (channel == NONE) return;
	sound_channel_data &data = get_sound_manager_globals()->sound_channels[channel];
	// The channel gets its own copy of the point, which is a local here. It is tied to no moving
	// object or identifier, so the sound stays where it was started.
	data.source = point;
	data.dynamic_source = nullptr;
	data.source_identifier = NONE;
}

// 3.5: the lowest loudness, then the lowest volume, then the later slot.
void cull_to_two(raw_ambient_sound_data *slots)
{
	// Each round empties one slot, so the loop ends after at most five rounds with all seven slots
	// in use.
	for (;;)
	{
		int32_t used = 0, lowest = NONE;
		for (int32_t i = 0; i < MAXIMUM_RAW_AMBIENT_SOUNDS; ++i)
		{
			if (slots[i].ambient_sound_index == NONE) continue;
			++used;
			const sound_variables &v = slots[i].variables;
			if (lowest == NONE) lowest = i;
			else
			{
				const sound_variables &l = slots[lowest].variables;
				// The <= on volume makes the later of two equals the one to go. With loudness 3,
				// 1, 1 and volumes 200, 90, 90 the third slot is dropped, and earlier reports keep
				// their place.
				if (v.loudness < l.loudness || (v.loudness == l.loudness && v.volume <= l.volume)) lowest = i;
			}
		}
		if (used <= NUMBER_OF_AMBIENT_SOUND_CHANNELS) return;
		if (lowest == NONE)
		{
			log_message(VAEL_HERE, "assert: %s", "lowest_priority_sound");
			return;
		}
		slots[lowest].ambient_sound_index = NONE;
	}
}

bool channel_holds(int16_t channel, int16_t sound_index)
{
	const sound_manager_globals *globals = get_sound_manager_globals();
	// Refusing NONE keeps an idle channel, whose sound_index is also NONE, from matching a slot
	// that has no background loop.
	return globals && sound_index != NONE && globals->sound_channels[channel].sound_index == sound_index;
}

void free_if_held(int16_t channel)
{
	const sound_manager_globals *globals = get_sound_manager_globals();
	if (globals && globals->sound_channels[channel].sound_index != NONE) free_sound_channel(channel);
}

void take_channel(int16_t channel, const raw_ambient_sound_data &slot)
{
	// The channel must be free by now; both passes call free_if_held first. The update passes true
	// for a newly taken channel, where a loop that carries on is updated with false.
	use_sound_channel(channel, background_sound_of(get_ambient_sound_definition(slot.ambient_sound_index)));
	sound_channel_update(channel, &slot.variables, true);
}

} // namespace

// ---------------------------------------------------------------- set-up

void initialize_sound_vael(void)
{
	// The array and the buffer are guarded separately, so a second call allocates neither again,
	// and a buffer that could not be had before is tried again.
	if (!sound_source_array.data) initialize_data(&sound_source_array);
	if (ambient_sound_globals.decompression_buffer) return;
	ambient_sound_globals.decompression_buffer = static_cast<uint8_t *>(new_pointer(DECOMPRESSION_BUFFER_SIZE));
	if (!ambient_sound_globals.decompression_buffer)
	{
		error_message(_error_out_of_memory, VAEL_HERE, "couldn't allocate #%d bytes for decompression buffer", int(DECOMPRESSION_BUFFER_SIZE));
	}
}

void initialize_sound_vael_for_new_map(void)
{
	// Records still live from an earlier map are disposed of before the array is set up anew; a
	// count of NONE means there are none.
	if (sound_source_array.data && sound_source_array.count != NONE) dispose_data_from_old_map(&sound_source_array);
	if (sound_source_array.data) initialize_data_for_new_map(&sound_source_array);
}

void dispose_sound_vael_from_old_map(void)
{
	if (sound_source_array.data && sound_source_array.count != NONE) dispose_data_from_old_map(&sound_source_array);
}

uint8_t *get_sound_decompression_buffer(void)
{
	return ambient_sound_globals.decompression_buffer;
}

// ---------------------------------------------------------------- sound sources

void new_sound_source_palette_entry(marker_palette_entry *entry)
{
	// Resolves the tag once for the palette entry. new_sound_source reads this index, so entries
	// must be resolved before their markers are created.
	if (entry) entry->tag_index = ambient_sound_tag_to_ambient_sound_index(entry->tag);
}

int16_t new_sound_source(marker_data *marker)
{
	if (!marker) return NONE;
	// Cleared first so that every early return below leaves the marker without a source instead of
	// with a stale index.
	marker->data_index = NONE;
	const marker_palette_entry *entry = get_marker_palette_entry(_marker_sound_source, marker->palette_index);
	if (!entry || entry->tag_index == NONE || sound_source_array.count == NONE) return NONE;
	const int16_t index = new_datum(&sound_source_array);
	sound_source_data *source = static_cast<sound_source_data *>(try_and_get_datum(&sound_source_array, index));
	// Also covers a full array, where new_datum has no record to give.
	if (!source) return NONE;
	source->marker = marker;
	source->type = entry->tag_index;
	source->fade_start_time = NONE;
	// A source with an invisible marker starts silent but still gets a record, so a later fade can
	// bring it up.
	source->volume = (marker->flags & _marker_is_invisible_flag) ? 0 : MAXIMUM_SOUND_VOLUME;
	source->fade_volume = source->volume;
	marker->data_index = index;
	// Taken before the record is renamed below, so the marker keeps the identifier that new_datum
	// assigned. The marker fields are hashed, which makes the order of these two steps matter.
	marker->data_identifier = source->identifier;
	// From here the record answers to the marker's identifier, the one find_sound_source compares.
	set_datum_identifier(&sound_source_array, index, marker->identifier);
	return index;
}

void register_sound_source_marker_type(void)
{
	const marker_type_procedures procedures = {new_sound_source_palette_entry, new_sound_source, nullptr};
	register_marker_type_procedures(_marker_sound_source, &procedures);
}

sound_source_data *get_sound_source(int16_t index)
{
	// A count of NONE means no map's records exist, and the array is not touched then.
	if (sound_source_array.count == NONE) return nullptr;
	return static_cast<sound_source_data *>(try_and_get_datum(&sound_source_array, index));
}

namespace
{

sound_source_data *find_sound_source(int16_t identifier)
{
	// Free records have identifier 0, so 0 names no source.
	if (identifier == 0 || sound_source_array.count == NONE) return nullptr;
	for (int16_t index = 0; index < sound_source_array.count; ++index)
	{
		sound_source_data *source = get_sound_source(index);
		// Free places inside the count come back null and are passed over; the first match wins.
		if (source && source->identifier == identifier) return source;
	}
	return nullptr;
}

} // namespace

void fade_ambient_sound_source(int16_t sound_source_identifier, int16_t volume, int32_t ticks)
{
	// Ticks are cut to what the 16-bit period can hold: 40000 becomes 32767 and -5 becomes 0.
	const int16_t fade_period = int16_t(std::clamp(ticks, int32_t(0), int32_t(INT16_MAX)));
	sound_source_data *source = find_sound_source(sound_source_identifier);
	if (!source) return;
	const bool fading = source->fade_start_time != NONE;
	// Compared with the target of a running fade, or with the settled volume when none runs, so
	// that repeating a request does not restart the fade.
	if (volume == (fading ? source->fade_volume : source->volume)) return;
	source->fade_volume = volume;
	source->fade_period = fade_period;
	source->fade_start_time = int32_t(sound_local_time());
}

bool get_ambient_sound_source_location(int16_t sound_source_identifier, world_point3d *location)
{
	const sound_source_data *source = find_sound_source(sound_source_identifier);
	if (location) *location = source && source->marker ? source->marker->location.position : world_point3d{0, 0, 0};
	return source != nullptr;
}

// ---------------------------------------------------------------- reports

void report_ambient_sound_source(void *raw_ambient_sounds, const world_location3d *source, int16_t ambient_sound_index, int16_t volume)
{
	raw_ambient_sound_data *slots = static_cast<raw_ambient_sound_data *>(raw_ambient_sounds);
	// Reports fill the slots from the front without gaps, so reaching an empty slot means no
	// earlier one could take the merge. When all seven are used and none merges, the report is
	// dropped.
	for (int32_t i = 0; i < MAXIMUM_RAW_AMBIENT_SOUNDS; ++i)
	{
		if (slots[i].ambient_sound_index == NONE)
		{
			// start_slot leaves the mixed volumes at 0; the merge that follows gives the slot its
			// real ones.
			start_slot(&slots[i], source, ambient_sound_index, volume);
			merge_report(&slots[i], source, ambient_sound_index, volume);
			return;
		}
		if (merges_with(slots[i], ambient_sound_index))
		{
			merge_report(&slots[i], source, ambient_sound_index, volume);
			return;
		}
	}
}

void report_stereo_ambient_sound_source(void *raw_stereo_ambient_sounds, const world_location3d *, int16_t ambient_sound_index, int16_t volume)
{
	raw_ambient_sound_data *slot = static_cast<raw_ambient_sound_data *>(raw_stereo_ambient_sounds);
	// The location is ignored and none is stored, since a stereo background belongs to no place on
	// the map.
	if (slot->ambient_sound_index == NONE) start_slot(slot, nullptr, ambient_sound_index, volume);
	else if (!merges_with(*slot, ambient_sound_index))
	{
		// The single slot goes to whoever reports first. A later report of another ambient sound,
		// or of one whose loop may take several channels, is logged and dropped.
		log_message(VAEL_HERE, "assert: %s", "total_stereo_background_sounds <= NUMBER_OF_STEREO_BACKGROUND_SOUND_CHANNELS");
		return;
	}
	merge_report(slot, nullptr, ambient_sound_index, volume);
}

int16_t weather_report_volume(int16_t v)
{
	const int32_t clamped = std::clamp<int32_t>(v, 0, MAXIMUM_SOUND_VOLUME);
	// The curve lifts the quiet end and keeps both ends fixed: 0 gives 0, 64 gives 256 - 192 * 192
	// / 256 = 112, 128 gives 192 and 256 gives 256. Without the clamp a value outside the range
	// would fold back through the square.
	return int16_t(256 - (256 - clamped) * (256 - clamped) / 256);
}

void report_ambient_sound_sources_proc(void *user_data, int16_t *count, report_proc report)
{
	const world_location3d *listener = sound_listener();
	if (!listener || !count || !report) return;
	// 1. The weather, at the listener.
	const world_point2d heard = {listener->position.x, listener->position.y};
	int16_t weather_index = NONE, v = 0;
	// The count is of reports, not of slots: a report that merges still uses one of the seven.
	if (particle_system_ambient_sound(&heard, &weather_index, &v) && weather_index != NONE && *count <= MAXIMUM_RAW_AMBIENT_SOUNDS - 1)
	{
		report(user_data, listener, weather_index, weather_report_volume(v));
		*count = int16_t(*count + 1);
	}
	// 2, 3. The map's sources.
	for (int16_t index = 0; sound_source_array.count != NONE && index < sound_source_array.count; ++index)
	{
		sound_source_data *source = get_sound_source(index);
		if (!source || !source->marker) continue;
		int32_t volume = source->volume;
		if (source->fade_start_time != NONE)
		{
			// Fades are advanced before the distance tests, so a source out of earshot still
			// finishes its fade.
			const int32_t e = int32_t(sound_local_time()) - source->fade_start_time;
			// The stored volume keeps the starting value while the fade runs. From 0 to 256 over
			// 60 ticks, 15 ticks in gives 0 + 256 * 15 / 60 = 64. A period of 0 fails the test,
			// which also keeps it out of the division, and the target is taken at once.
			if (e > 0 && e < source->fade_period) volume = source->volume + (source->fade_volume - source->volume) * e / source->fade_period;
			else
			{
				source->volume = source->fade_volume;
				source->fade_start_time = NONE;
				volume = source->volume;
			}
		}
		const world_point3d &at = source->marker->location.position;
		// A cheap box test that spares far sources the definition lookup and the distance.
		if (std::abs(at.x - heard.x) > MAXIMUM_AMBIENT_SOUND_RADIUS || std::abs(at.y - heard.y) > MAXIMUM_AMBIENT_SOUND_RADIUS) continue;
		const ambient_sound_definition *definition = get_ambient_sound_definition(source->type);
		if (!definition) continue;
		const world_point2d from = {at.x, at.y};
		const world_distance d = distance2d(&heard, &from);
		// Distance is measured on the ground plane; height plays no part in it.
		if (d >= definition->outer_radius) continue;
		// Full volume inside the inner radius, then a straight fall to nothing at the outer one:
		// radii 200 and 1000, distance 600 and volume 256 give 400 * 256 / 800 = 128. Requiring
		// outer > inner keeps the divisor above zero.
		if (definition->outer_radius > definition->inner_radius && d >= definition->inner_radius)
			volume = (definition->outer_radius - d) * volume / (definition->outer_radius - definition->inner_radius);
		// Silent sources are left out so that they do not use up one of the seven reports.
		if (volume != 0 && *count <= MAXIMUM_RAW_AMBIENT_SOUNDS - 1)
		{
			report(user_data, &source->marker->location, source->type, int16_t(volume));
			*count = int16_t(*count + 1);
		}
	}
}

// ---------------------------------------------------------------- the passes

void update_positional_ambient_sound_sources(int32_t ticks_elapsed)
{
	if (!get_sound_manager_globals()) return;
	// 1.
	raw_ambient_sound_data slots[MAXIMUM_RAW_AMBIENT_SOUNDS];
	for (raw_ambient_sound_data &slot : slots) slot.ambient_sound_index = NONE;
	int16_t count = 0;
	// The ambient preference covers the weather and the map's sources; fires report either way and
	// share the same count.
	if (sound_preference(_sound_preferences_ambient_flag)) report_ambient_sound_sources_proc(slots, &count, report_ambient_sound_source);
	report_fire_as_sound_source(slots, &count, report_ambient_sound_source);
	// 2.
	const bool any = std::any_of(std::begin(slots), std::end(slots), [](const raw_ambient_sound_data &slot) { return slot.ambient_sound_index != NONE; });
	if (!any)
	{
		// With nothing reported both loops stop here, and no clock of a random sound advances.
		free_if_held(FIRST_AMBIENT_SOUND_CHANNEL);
		free_if_held(FIRST_AMBIENT_SOUND_CHANNEL + 1);
		return;
	}
	// 3, 4.
	for (raw_ambient_sound_data &slot : slots)
	{
		if (slot.ambient_sound_index == NONE) continue;
		ambient_sound_definition *definition = get_ambient_sound_definition(slot.ambient_sound_index);
		if (!definition) continue;
		if (definition->sound_indexes[_ambient_sound_random_sound] != NONE)
		{
			// The clock lives in the shared definition, so it runs just in passes where that
			// ambient sound was reported. Negative elapsed time counts as 0.
			definition->phase = int16_t(std::min<int32_t>(int32_t(definition->phase) + std::max<int32_t>(ticks_elapsed, 0), MAXIMUM_PHASE));
			if (definition->phase > definition->period)
			{
				// A period of 0 plays nothing and leads straight to drawing one. So a clock at
				// phase 0 and period 0 stays silent at first, draws say 300, and plays once its
				// phase has passed 300.
				if (definition->period != 0) play_random_ambient_sound(slot, definition);
				definition->phase = 0;
				definition->period =
					int16_t(std::clamp<int32_t>(int32_t(definition->period_lower_bound) + sound_random_part(definition->period_delta), 0, MAXIMUM_PERIOD));
			}
		}
		// Comes after the random sound because it may empty the slot: an ambient sound without a
		// background loop must still get its random sounds.
		scale_by_background(&slot);
	}
	// 5.
	cull_to_two(slots);
	// 6.
	bool taken[NUMBER_OF_AMBIENT_SOUND_CHANNELS] = {};
	// Loops already on a channel claim it first and carry on without a restart. This has to
	// precede step 7, which frees every channel left unclaimed.
	for (raw_ambient_sound_data &slot : slots)
	{
		if (slot.ambient_sound_index == NONE) continue;
		const int16_t background = background_sound_of(get_ambient_sound_definition(slot.ambient_sound_index));
		for (int16_t c = 0; c < NUMBER_OF_AMBIENT_SOUND_CHANNELS; ++c)
		{
			const int16_t channel = int16_t(FIRST_AMBIENT_SOUND_CHANNEL + c);
			// A claimed channel is skipped, so two slots with the same loop cannot both settle on
			// it; the second looks for another.
			if (taken[c] || !channel_holds(channel, background)) continue;
			sound_channel_update(channel, &slot.variables, false);
			taken[c] = true;
			// Emptying the slot marks it as served, so step 7 does not start its loop a second
			// time.
			slot.ambient_sound_index = NONE;
			break;
		}
	}
	// 7.
	for (int16_t c = 0; c < NUMBER_OF_AMBIENT_SOUND_CHANNELS; ++c)
	{
		if (taken[c]) continue;
		const int16_t channel = int16_t(FIRST_AMBIENT_SOUND_CHANNEL + c);
		// Freed even when no slot is waiting, which is what stops a loop that is no longer
		// reported. After the cull at most two slots exist and each claim used up one slot and one
		// channel, so those remaining fit.
		free_if_held(channel);
		for (raw_ambient_sound_data &slot : slots)
		{
			if (slot.ambient_sound_index == NONE) continue;
			take_channel(channel, slot);
			slot.ambient_sound_index = NONE;
			break;
		}
	}
	// 8.
	update_sound_permutations(FIRST_AMBIENT_SOUND_CHANNEL);
	update_sound_permutations(FIRST_AMBIENT_SOUND_CHANNEL + 1);
}

void update_background_ambient_sound_sources(void)
{
	const sound_manager_globals *globals = get_sound_manager_globals();
	if (!globals) return;
	const int16_t channel = STEREO_BACKGROUND_SOUND_CHANNEL;
	// 1.
	if (game_is_running() && !sound_preference(_sound_preferences_ambient_flag))
	{
		// The preference silences the background just while the game runs; in other states it
		// plays regardless of the setting.
		free_if_held(channel);
		return;
	}
	// 2.
	raw_ambient_sound_data slot;
	slot.ambient_sound_index = NONE;
	if (globals->global_ambient_sound_index != NONE)
		report_stereo_ambient_sound_source(&slot, nullptr, globals->global_ambient_sound_index, MAXIMUM_SOUND_VOLUME);
	const mesh_header *header = get_mesh_header();
	// The map's background reports second, so when it names a different ambient sound from the
	// manager's own, the manager's keeps the slot. It also needs a listener.
	if (sound_listener() && header && header->global_ambient_sound_index != NONE)
		report_stereo_ambient_sound_source(&slot, nullptr, header->global_ambient_sound_index, MAXIMUM_SOUND_VOLUME);
	// 3.
	if (slot.ambient_sound_index == NONE)
	{
		// Outside a running game the channel is left as it stands, and returning here queues
		// nothing more on it.
		if (game_is_running()) free_if_held(channel);
		return;
	}
	// 4, 5.
	scale_by_background(&slot);
	// Scaling may just have emptied the slot, so its index is tested again before the lookup.
	const int16_t background = slot.ambient_sound_index == NONE ? int16_t(NONE) : background_sound_of(get_ambient_sound_definition(slot.ambient_sound_index));
	// The same loop goes on with new volumes; anything else, including a slot emptied by scaling,
	// frees the channel first.
	if (background != NONE && channel_holds(channel, background)) sound_channel_update(channel, &slot.variables, false);
	else
	{
		free_if_held(channel);
		if (slot.ambient_sound_index != NONE) take_channel(channel, slot);
	}
	// 6.
	update_sound_permutations(channel);
}

void update_sound_permutations(int16_t channel)
{
	const sound_manager_globals *globals = get_sound_manager_globals();
	const platform_sound_impl *platform = get_platform_sound();
	// The channel number is checked here because it indexes sound_channels on the next line.
	if (!globals || !platform || channel < 0 || channel >= TOTAL_NUMBER_OF_SOUND_CHANNELS) return;
	const int16_t sound_index = globals->sound_channels[channel].sound_index;
	if (sound_index == NONE) return;
	// A back end holds two buffers: at most two are queued in a pass, and a
	// permutation it would not play (no samples) ends the loop.
	for (int32_t queued = 0; queued < 2 && sound_channel_state(channel) != _sound_channel_busy_and_full; ++queued)
	{
		const int16_t permutation = get_random_sound_permutation(sound_index);
		// The samples must be loaded before the permutation's header is read for queueing.
		if (permutation == NONE || !preload_sound(sound_index)) return;
		const sampled_sound_header *header = get_sound_permutation_header(sound_index, permutation);
		if (!header || !(header->flags & _sound_is_ima_compressed_flag) || header->number_of_samples <= 0) return;
		if (platform->channel_buffer) platform->channel_buffer(channel, header, get_sound_definition_tag(sound_index));
	}
}
