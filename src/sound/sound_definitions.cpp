// sound_definitions: the 'soun', 'soli' and 'amso' kinds and the first-play
// load of a sound's samples.
#include "sound_definitions.h"

#include <cstring>

#include "adpcm.h"
#include "definition_blocks.h"
#include "definitions.h"
#include "errors.h"
#include "string_lists.h"
#include "tag_files.h"

// Codes walk the record in order: _2byte and _4byte swap one field, a plain number passes over
// that many bytes. The sum is 4 + 16 + 12 + 4 + 12 + 16 = 64, which the assertion below compares
// with the record size, so a field added to the struct needs its code here too.
extern constexpr byte_swap_code sound_definition_byte_swapping_data[] = {_begin_bs_array, 1,
	_4byte, // flags
	_2byte, _2byte, _2byte, _2byte, _2byte, _2byte, _2byte, _2byte, // loudness .. first subtitle
	_4byte, _4byte, _4byte, // sound offset and size, subtitle list tag
	4, // run time: subtitle list index, last permutation picked
	_4byte, _4byte, _4byte, // permutation count, offset and size
	16, // run time
	_end_bs_array};
static_assert(byte_swap_description_size(sound_definition_byte_swapping_data) == SOUND_DEFINITION_SIZE);

// The name is a run of single bytes, so it is passed over with the unused word: 2 + 2 + 28 = 32.
extern constexpr byte_swap_code sound_permutation_byte_swapping_data[] = {_begin_bs_array, 1,
	_2byte, _2byte, // flags, skip fraction
	28, // unused, name
	_end_bs_array};
static_assert(byte_swap_description_size(sound_permutation_byte_swapping_data) == SOUND_PERMUTATION_DATA_SIZE);

// Describes the stored header, not sampled_sound_header, whose samples member is a native pointer
// and may differ in size.
extern constexpr byte_swap_code sampled_sound_header_byte_swapping_data[] = {_begin_bs_array, 1,
	_4byte, // flags
	_2byte, _2byte, _2byte, // bits, bytes, channels
	2, // length in ticks, left as stored
	_4byte, _4byte, _4byte, _4byte, // sample rate, samples, loop
	4, // pointer slot
	_end_bs_array};
static_assert(byte_swap_description_size(sampled_sound_header_byte_swapping_data) == SAMPLED_SOUND_HEADER_SIZE);

// The nested array repeats its 8 bytes once per entry: 2 + 14 + 30 * 8 = 256. Only the tag of an
// entry is swapped, since postprocessing overwrites its index.
extern constexpr byte_swap_code sound_list_definition_byte_swapping_data[] = {_begin_bs_array, 1,
	_2byte, 14, // count, unused
	_begin_bs_array, MAXIMUM_SOUNDS_PER_SOUND_LIST_DEFINITION, _4byte, 4, _end_bs_array, // tag; unused, index
	_end_bs_array};
static_assert(byte_swap_description_size(sound_list_definition_byte_swapping_data) == SOUND_LIST_DEFINITION_SIZE);

// The run-time tail (unused words, indexes, phase and period) is not
// converted: 26 bytes after the random sound's radius.
extern constexpr byte_swap_code ambient_sound_definition_byte_swapping_data[] = {_begin_bs_array, 1,
	_4byte, // flags
	_2byte, _2byte, _2byte, _2byte, // radii, period
	_4byte, _4byte, _4byte, _4byte, _4byte, _4byte, // sound tags
	_2byte, // random sound radius
	26, _end_bs_array};
static_assert(byte_swap_description_size(ambient_sound_definition_byte_swapping_data) == AMBIENT_SOUND_DEFINITION_SIZE);

namespace
{

constexpr const char SOUND_KIND[] = "sound";

// Members not named here stay zero, so the pitch and volume deltas add no variation. The bounds of
// 256 are 1.0 in 8.8, and a play_fraction of 0xffff is never below a 16-bit draw, so the sound is
// not skipped by chance.
const sound_definition default_sound_definition = [] {
	sound_definition definition{};
	definition.loudness = _sound_is_normal;
	definition.play_fraction = 0xffff;
	definition.external_frequency_modifier = 256;
	definition.pitch_lower_bound = 256;
	definition.volume_lower_bound = 256;
	return definition;
}();

// The tags are set to NONE_TAG because zero is not "none" to the postprocess: a zero tag would be
// looked up, and a failed lookup refuses the whole record.
const ambient_sound_definition default_ambient_sound_definition = [] {
	ambient_sound_definition definition{};
	definition.inner_radius = 6144;
	definition.outer_radius = 10240;
	definition.period_lower_bound = 150;
	definition.period_delta = 150;
	for (tag &sound : definition.sound_tags) sound = NONE_TAG;
	definition.random_sound_radius = 3072;
	return definition;
}();

const sound_list_definition default_sound_list_definition = {};

// A kind that is set up and open for a map.
bool kind_open(const definition_globals *definitions)
{
	// A count of NONE marks a kind that is set up but has no map open, so loops up to count and
	// tag lookups test this first.
	return definitions && definitions->initialized && definitions->count != NONE;
}

int16_t tag_to_index(definition_globals *definitions, tag subgroup)
{
	// Both tests come before the lookup, so asking for a sound with no map open gives NONE instead
	// of reaching a closed table.
	if (subgroup == NONE_TAG || !kind_open(definitions)) return NONE;
	return try_definition_tag_to_index(definitions, subgroup, true);
}

void free_permutations(sound_definition_side *side)
{
	// The pointer must end up null as well as freed, because the postprocess and
	// get_sound_permutation take a non-null pointer as a list that is ready.
	free_and_clear(side->permutations);
}

// The stored permutation count, list and sample block fit the tag.
bool sound_layout_fits(const sound_definition *definition, int32_t tag_index, const char *name)
{
	// The count is checked first because the size tests below multiply by it; once it is 1 to 5,
	// the products are at most 160 bytes.
	const int32_t n = definition->number_of_permutations;
	if (n < 1 || n > MAXIMUM_PERMUTATIONS_PER_SOUND) return definition_damaged(SOUND_KIND, name, "permutation count");
	// The stored size may be larger than the count needs, but not smaller: three permutations need
	// at least 96 bytes.
	if (definition->permutations_size < n * SOUND_PERMUTATION_DATA_SIZE) return definition_damaged(SOUND_KIND, name, "permutation list size");
	const int64_t tag_size = tag_file_get_header_data_size(tag_index);
	if (!definition_block_in_tag(SOUND_KIND, definition->permutations_offset, definition->permutations_size, tag_size, name)) return false;
	if (!definition_block_in_tag(SOUND_KIND, definition->sound_offset, definition->sound_size, tag_size, name)) return false;
	// Only room for the headers is checked here. The packets behind them are checked in
	// load_sound_definition_data, once the headers have been read.
	if (definition->sound_size < n * SAMPLED_SOUND_HEADER_SIZE) return definition_damaged(SOUND_KIND, name, "sample block size");
	return true;
}

// Makes a freshly loaded sound ready for play: ensures its permutation list is in memory, resets
// the run-time fields and resolves the subtitle list. No samples are read here.
bool postprocess_sound_definition(definition_globals *definitions, int16_t definition_index, int32_t tag_index, void *record)
{
	sound_definition *definition = static_cast<sound_definition *>(record);
	sound_definition_side *side = static_cast<sound_definition_side *>(get_definition_side_record(definitions, definition_index));
	// A list already read by fetch_sound_definition is kept. Both the flag and the pointer are
	// needed: without the list itself, the record is read again directly, and that path also does
	// the layout check.
	const bool fetched = (get_definition_flags(definitions, definition_index) & _definition_fetched_flag) && side && side->permutations;
	if (!fetched && !load_sound_permutation_data(definition_index, tag_index, false)) return false;

	// A new load of the record gives a sound refused earlier another try.
	if (side) side->refused = false;
	// These fields lie inside the stored record, so whatever the tag held in them is replaced
	// before play code reads it.
	definition->permutations_played_flags = 0;
	definition->reference_count = 0;
	definition->local_tick_last_played = 0;
	definition->last_permutation_picked = NONE;
	definition->subtitle_string_list_index = NONE;
	// Having no subtitles is normal and succeeds with an index of NONE. A sound that names a list
	// which cannot be resolved fails the postprocess below.
	if (sound_subtitle_tag_is_none(definition->subtitle_string_list_tag)) return true;
	definition->subtitle_string_list_index = string_list_tag_to_string_index(definition->subtitle_string_list_tag);
	return definition->subtitle_string_list_index != NONE;
}

bool fetch_sound_definition(definition_globals *, int16_t definition_index, int32_t tag_index, void *)
{
	// Uses the same loader as the postprocess, so a preloaded list has passed the same layout
	// check and byte swap; only the way of reading differs.
	return load_sound_permutation_data(definition_index, tag_index, true);
}

// Reports the sounds a list names so that they can be loaded along with it; an ambient sound has
// no such procedure.
void sound_list_definition_dependencies(definition_globals *definitions, int16_t definition_index, definition_dependency_callback callback,
	void *user)
{
	const sound_list_definition *list = static_cast<const sound_list_definition *>(get_loaded_definition(definitions, definition_index));
	if (!list || !callback) return;
	// Bounded by the array as well as by the stored count, so a count of 40 still stops after
	// entry 29 and a negative one visits nothing.
	for (int32_t i = 0; i < list->number_of_sounds && i < MAXIMUM_SOUNDS_PER_SOUND_LIST_DEFINITION; ++i)
	{
		if (list->sounds[i].tag != NONE_TAG) callback(SOUND_DEFINITION_GROUP_TAG, list->sounds[i].tag, user);
	}
}

// Entries past 30 do not exist; a missing sound only leaves -1.
bool postprocess_sound_list_definition(definition_globals *, int16_t, int32_t, void *record)
{
	sound_list_definition *list = static_cast<sound_list_definition *>(record);
	for (int32_t i = 0; i < MAXIMUM_SOUNDS_PER_SOUND_LIST_DEFINITION; ++i)
	{
		sound_list_entry &entry = list->sounds[i];
		// All 30 indexes are reset, even those past the count, because the slot comes from the tag
		// and could hold a stale value.
		entry.index = NONE;
		if (i < list->number_of_sounds && entry.tag != NONE_TAG) entry.index = sound_tag_to_sound_index(entry.tag);
	}
	// A list stays usable when one of its sounds is not found: that entry answers NONE and the
	// rest still play.
	return true;
}

// Stricter than the sound list: a named sound that cannot be found fails the record. The loop
// still runs to the end, so all six indexes hold a defined value either way.
bool postprocess_ambient_sound_definition(definition_globals *, int16_t, int32_t, void *record)
{
	ambient_sound_definition *definition = static_cast<ambient_sound_definition *>(record);
	bool success = true;
	for (int32_t i = 0; i < MAXIMUM_NUMBER_OF_AMBIENT_SOUND_DEFINITION_SOUNDS; ++i)
	{
		definition->sound_indexes[i] = NONE;
		// Slots 2 to 5 exist in the record but are not resolved; they keep NONE even if the tag
		// names something there.
		if (i >= NUMBER_OF_AMBIENT_SOUND_DEFINITION_SOUNDS || definition->sound_tags[i] == NONE_TAG) continue;
		definition->sound_indexes[i] = sound_tag_to_sound_index(definition->sound_tags[i]);
		if (definition->sound_indexes[i] == NONE) success = false;
	}
	definition->phase = 0;
	definition->period = 0;
	return success;
}

// The initializers are positional: dependencies, postprocess, an unused slot, fetch, defaults,
// byte swapping, then the size of the side record. Only sounds have a side record, as only they
// own allocations outside the 64-byte record.
const definition_kind_procedures sound_procedures = {
	nullptr, postprocess_sound_definition, nullptr, fetch_sound_definition, &default_sound_definition,
	sound_definition_byte_swapping_data, int32_t(sizeof(sound_definition_side))};
const definition_kind_procedures ambient_sound_procedures = {
	nullptr, postprocess_ambient_sound_definition, nullptr, nullptr, &default_ambient_sound_definition,
	ambient_sound_definition_byte_swapping_data, 0};
const definition_kind_procedures sound_list_procedures = {
	sound_list_definition_dependencies, postprocess_sound_list_definition, nullptr, nullptr, &default_sound_list_definition,
	sound_list_definition_byte_swapping_data, 0};

// Every sound's allocations, before its kind is emptied.
void release_sound_side_records(void)
{
	// Frees both allocations of a side record, the permutation list and the sample block, and must
	// run while the kind is still open.
	definition_globals *definitions = get_sound_definitions();
	if (!kind_open(definitions)) return;
	for (int16_t index = 0; index < definitions->count; ++index)
	{
		// Takes the side record directly instead of through get_sound_definition_side, which
		// returns null when the definition itself is not loaded.
		sound_definition_side *side = static_cast<sound_definition_side *>(get_definition_side_record(definitions, index));
		if (!side) continue;
		free_permutations(side);
		free_and_clear(side->headers);
		side->block_size = 0;
	}
}

// Refuses the block of a sound: nothing of it plays this map.
bool refuse_sample_block(int16_t sound_index, const char *what)
{
	// Releasing the block clears the headers and the size but not the side record, so the refused
	// mark set afterwards stays until the next postprocess.
	sound_definition_side *side = get_sound_definition_side(sound_index);
	release_sound_sample_block(sound_index);
	if (side) side->refused = true;
	return definition_damaged(SOUND_KIND, get_definition_name(get_sound_definitions(), sound_index), what);
}

void convert_stored_header(const uint8_t *stored, sampled_sound_header *header)
{
	// Copying into a local struct gives the fields proper alignment, as the source is a plain byte
	// array. The count carried over is still in packets; load_sound_definition_data turns it into
	// samples.
	sampled_sound_header_data data;
	memcpy(&data, stored, sizeof(data));
	byte_swap_data("sampled sound header", &data, SAMPLED_SOUND_HEADER_SIZE, 1, sampled_sound_header_byte_swapping_data);
	header->flags = data.flags;
	header->logical_bits_per_sample = data.logical_bits_per_sample;
	header->physical_bytes_per_sample_minus_one = data.physical_bytes_per_sample_minus_one;
	header->channels = data.channels;
	header->length_in_ticks = data.length_in_ticks;
	header->sample_rate = data.sample_rate;
	header->number_of_samples = data.number_of_samples;
	header->loop_start = data.loop_start;
	header->loop_end = data.loop_end;
	// The stored pointer slot means nothing in memory; the loader points this into the sample
	// block.
	header->samples = nullptr;
}

} // namespace

// ---------------------------------------------------------------- kinds

const sound_definition *get_default_sound_definition(void)
{
	return &default_sound_definition;
}

void register_sound_definition_kinds(void)
{
	// The kinds take their defaults, byte swapping and side record size from these tables, so this
	// has to come before any kind is set up.
	definition_kind_set_procedures(_definition_kind_sound, &sound_procedures);
	definition_kind_set_procedures(_definition_kind_ambient_sound, &ambient_sound_procedures);
	definition_kind_set_procedures(_definition_kind_sound_list, &sound_list_procedures);
}

void initialize_sound_definitions(void)
{
	// The tests make a second call do nothing. The sound list kind is not set up here.
	if (!get_sound_definitions()->initialized) initialize_definitions(get_sound_definitions());
	if (!get_ambient_sound_definitions()->initialized) initialize_definitions(get_ambient_sound_definitions());
}

void initialize_sound_definitions_for_new_map(void)
{
	// The lists and sample blocks are reachable only through the side records, so they are freed
	// before the kind is opened again. With no map open this step returns at once.
	release_sound_side_records();
	open_definitions_for_new_map(get_sound_definitions());
	open_definitions_for_new_map(get_ambient_sound_definitions());
}

definition_globals *get_sound_definitions(void)
{
	return get_definition_kind(_definition_kind_sound);
}

definition_globals *get_ambient_sound_definitions(void)
{
	return get_definition_kind(_definition_kind_ambient_sound);
}

definition_globals *get_sound_list_definitions(void)
{
	return get_definition_kind(_definition_kind_sound_list);
}

sound_definition *get_sound_definition(int16_t sound_index)
{
	return static_cast<sound_definition *>(get_loaded_definition(get_sound_definitions(), sound_index));
}

sound_definition_side *get_sound_definition_side(int16_t sound_index)
{
	// Requires a loaded definition first, so a bad index or a closed kind gives null before the
	// side record is looked up.
	if (!get_sound_definition(sound_index)) return nullptr;
	return static_cast<sound_definition_side *>(get_definition_side_record(get_sound_definitions(), sound_index));
}

ambient_sound_definition *get_ambient_sound_definition(int16_t ambient_sound_index)
{
	return static_cast<ambient_sound_definition *>(get_loaded_definition(get_ambient_sound_definitions(), ambient_sound_index));
}

sound_list_definition *get_sound_list_definition(int16_t sound_list_index)
{
	return static_cast<sound_list_definition *>(get_loaded_definition(get_sound_list_definitions(), sound_list_index));
}

tag get_sound_definition_tag(int16_t sound_index)
{
	return get_sound_definition(sound_index) ? get_definition_subgroup(get_sound_definitions(), sound_index) : NONE_TAG;
}

int16_t sound_tag_to_sound_index(tag sound_tag)
{
	return tag_to_index(get_sound_definitions(), sound_tag);
}

int16_t ambient_sound_tag_to_ambient_sound_index(tag ambient_sound_tag)
{
	return tag_to_index(get_ambient_sound_definitions(), ambient_sound_tag);
}

int16_t sound_list_tag_to_sound_list_index(tag sound_list_tag)
{
	return tag_to_index(get_sound_list_definitions(), sound_list_tag);
}

bool sound_subtitle_tag_is_none(tag subtitle_tag)
{
	// The comparison is unsigned and includes its limit: 0x00ff0000 means no subtitles, while
	// 0x00ff0001 is looked up as a tag.
	return subtitle_tag == NONE_TAG || subtitle_tag <= 0x00ff0000u;
}

int16_t get_sound_list_sound_index(int16_t sound_list_index, int16_t sound_index)
{
	// An index outside 0 to 29 is a caller's mistake and asserts; an index that is in range but
	// past the list's own count is ordinary and just gives NONE.
	if (sound_index < 0 || sound_index >= MAXIMUM_SOUNDS_PER_SOUND_LIST_DEFINITION)
	{
		vael_assert(sound_index >= 0 && sound_index < MAXIMUM_SOUNDS_PER_SOUND_LIST_DEFINITION);
		return NONE;
	}
	const sound_list_definition *list = get_sound_list_definition(sound_list_index);
	if (!list || sound_index >= list->number_of_sounds) return NONE;
	return list->sounds[sound_index].index;
}

// ---------------------------------------------------------------- loading

bool load_sound_permutation_data(int16_t sound_index, int32_t tag_index, bool read_ahead)
{
	definition_globals *definitions = get_sound_definitions();
	sound_definition *definition = static_cast<sound_definition *>(get_loaded_definition(definitions, sound_index));
	sound_definition_side *side = static_cast<sound_definition_side *>(get_definition_side_record(definitions, sound_index));
	if (!definition || !side || tag_index == NONE) return false;
	const char *name = get_definition_name(definitions, sound_index);
	// Drops any earlier list before the checks, so a reload does not leak it, and after a failure
	// get_sound_permutation returns null instead of old entries.
	free_permutations(side);
	if (!sound_layout_fits(definition, tag_index, name)) return false;

	// The whole stored size is read, though only the counted entries are converted. With three
	// permutations and a size of 160, 160 bytes are read and the first 96 swapped.
	const int32_t size = definition->permutations_size;
	sound_permutation_data *permutations = static_cast<sound_permutation_data *>(new_pointer(size_t(size)));
	if (!permutations)
	{
		error_message(_error_out_of_memory, VAEL_HERE, "couldn't allocate #%d bytes for permutation list of sound '%s'.", int(size), name);
		return false;
	}
	const bool read = read_ahead ? tag_file_read_ahead(tag_index, definition->permutations_offset, size, permutations)
								 : tag_file_read(tag_index, definition->permutations_offset, size, permutations);
	if (!read)
	{
		// The side record does not own the buffer yet, so it has to be freed here.
		dispose_pointer(permutations);
		error_message(_error_file_system_read, VAEL_HERE, "couldn't read permutation list from sound '%s'.", name);
		return false;
	}
	byte_swap_data("sound permutation", permutations, SOUND_PERMUTATION_DATA_SIZE, definition->number_of_permutations,
		sound_permutation_byte_swapping_data);
	// Forces a terminator into the last of the 26 name bytes, so a name that fills its field can
	// still be used as a string.
	for (int32_t i = 0; i < definition->number_of_permutations; ++i) permutations[i].name[MAXIMUM_SOUND_PERMUTATION_NAME_LENGTH] = 0;
	// Stored only once the list is read, swapped and terminated, so a non-null pointer means a
	// complete list.
	side->permutations = permutations;
	return true;
}

// Gives the size to allocate before load_sound_definition_data. With two permutations and a
// sound_size of 404, 340 bytes remain after the headers, which is 10 packets, so the block is two
// native headers plus 1280 bytes. A trailing part of a packet is dropped, and negative counts or
// sizes count as zero.
uint64_t sound_sample_block_size(const sound_definition *definition)
{
	const int64_t n = definition->number_of_permutations < 0 ? 0 : definition->number_of_permutations;
	const int64_t data = int64_t(definition->sound_size) - n * SAMPLED_SOUND_HEADER_SIZE;
	const int64_t packets = data > 0 ? data / IMA_PACKET_SIZE : 0;
	return uint64_t(n) * sizeof(sampled_sound_header) + uint64_t(packets) * NUMBER_OF_IMA_SAMPLES_PER_PACKET * sizeof(int16_t);
}

// Expects the caller to have put a block of sound_sample_block_size bytes in the side record with
// block_size set; it allocates nothing itself. All headers are checked before the first packet is
// read.
bool load_sound_definition_data(int16_t sound_index, uint8_t *buffer, int32_t piece_size)
{
	sound_definition *definition = get_sound_definition(sound_index);
	sound_definition_side *side = get_sound_definition_side(sound_index);
	if (!definition || !side || !side->headers || !buffer) return false;
	const int32_t tag_index = get_definition_tag_header(get_sound_definitions(), sound_index);
	const int32_t n = definition->number_of_permutations;
	// Pieces are multiples of two packets, 68 bytes, so that a stereo pair is never split between
	// reads. The largest piece, 1048560 bytes, is 15420 such pairs.
	if (piece_size < 2 * IMA_PACKET_SIZE || piece_size > DECOMPRESSION_BUFFER_SIZE || piece_size % (2 * IMA_PACKET_SIZE) != 0)
	{
		vael_assert(piece_size >= 2 * IMA_PACKET_SIZE && piece_size <= DECOMPRESSION_BUFFER_SIZE && piece_size % (2 * IMA_PACKET_SIZE) == 0);
		return false;
	}
	// Only the headers are cleared: a permutation's samples are read up to
	// its count, which stays 0 until it is wholly decoded.
	sampled_sound_header *headers = side->headers;
	if (side->block_size < size_t(n) * sizeof(sampled_sound_header)) return false;
	memset(headers, 0, size_t(n) * sizeof(sampled_sound_header));

	// 1. The headers.
	uint8_t stored[MAXIMUM_PERMUTATIONS_PER_SOUND * SAMPLED_SOUND_HEADER_SIZE];
	// The count is tested before the read because stored has room for five headers only.
	if (tag_index == NONE || n < 1 || n > MAXIMUM_PERMUTATIONS_PER_SOUND ||
		!tag_file_read(tag_index, definition->sound_offset, n * SAMPLED_SOUND_HEADER_SIZE, stored))
	{
		error_message(_error_file_system_read, VAEL_HERE, "couldn't read headers for sound.");
		return false;
	}
	sampled_sound_header parsed[MAXIMUM_PERMUTATIONS_PER_SOUND];
	int64_t total_packets = 0;
	for (int32_t i = 0; i < n; ++i)
	{
		convert_stored_header(stored + i * SAMPLED_SOUND_HEADER_SIZE, &parsed[i]);
		// Despite the field's name, the stored value counts 34-byte packets.
		const int32_t packets = parsed[i].number_of_samples;
		if (parsed[i].channels < 1 || parsed[i].channels > 2) return refuse_sample_block(sound_index, "channel count");
		// Limits the decoded size to what an int32_t holds. At 128 bytes a packet that allows
		// 16777215 packets, so the sample count set after decoding, 64 times as many, cannot
		// overflow.
		if (packets < 0 || int64_t(packets) * NUMBER_OF_IMA_SAMPLES_PER_PACKET * int64_t(sizeof(int16_t)) > INT32_MAX)
			return refuse_sample_block(sound_index, "packet count");
		total_packets += packets;
	}
	// The packets of all permutations together must fit behind the headers. This also keeps the
	// decoded output inside a block of sound_sample_block_size bytes, since both are derived from
	// the same sound_size.
	if (total_packets * IMA_PACKET_SIZE > int64_t(definition->sound_size) - int64_t(n) * SAMPLED_SOUND_HEADER_SIZE)
		return refuse_sample_block(sound_index, "packets beyond the sample block");

	// 2, 3. The packets, permutation by permutation, a piece at a time. A
	// permutation keeps 0 samples until it is wholly decoded.
	int16_t *destination = reinterpret_cast<int16_t *>(headers + n);
	// Lays the decoded samples out back to back. If the first permutation has 10 packets and the
	// second 4, the second starts 640 values after the first.
	for (int32_t i = 0; i < n; ++i)
	{
		headers[i] = parsed[i];
		headers[i].samples = destination;
		// The packet count stays in parsed, which the decoding loop uses; the visible header shows
		// an empty permutation until its samples are there.
		headers[i].number_of_samples = 0;
		destination += int64_t(parsed[i].number_of_samples) * NUMBER_OF_IMA_SAMPLES_PER_PACKET;
	}
	// Packets follow the stored 32-byte headers without gaps, so source simply runs on from one
	// permutation to the next.
	int64_t source = int64_t(definition->sound_offset) + int64_t(n) * SAMPLED_SOUND_HEADER_SIZE;
	for (int32_t i = 0; i < n; ++i)
	{
		const bool stereo = parsed[i].channels == 2;
		int64_t remaining = int64_t(parsed[i].number_of_samples) * IMA_PACKET_SIZE;
		int32_t decoded = 0;
		int16_t *samples = headers[i].samples;
		while (remaining > 0)
		{
			// The last piece may be shorter: with 170 bytes left and a piece size of 68, the reads
			// are 68, 68 and 34.
			const int32_t piece = int32_t(remaining < piece_size ? remaining : piece_size);
			if (!tag_file_read(tag_index, int32_t(source), piece, buffer))
			{
				error_message(_error_file_system_read, VAEL_HERE, "couldn't read samples from sound.");
				// The block is kept and not marked as refused. Permutations finished before the
				// failure keep their samples; this one and those after it stay at 0.
				return false;
			}
			const int32_t packets = piece / IMA_PACKET_SIZE;
			// Validates each piece before decoding it. A refusal frees the entire block, including
			// permutations already decoded, so headers and samples dangle from here on and the
			// function must return at once.
			if (!ima_packets_are_valid(buffer, packets)) return refuse_sample_block(sound_index, "packet step index");
			// decoded counts packets, both channels included, and each packet yields 64 values, so
			// it gives the write position for the next piece. Stereo advances by what the decoder
			// reports, mono by the packets passed in.
			if (stereo) decoded += decompress_stereo_sound(buffer, packets, samples + int64_t(decoded) * NUMBER_OF_IMA_SAMPLES_PER_PACKET);
			else
			{
				decompress_mono_sound(buffer, packets, samples + int64_t(decoded) * NUMBER_OF_IMA_SAMPLES_PER_PACKET);
				decoded += packets;
			}
			source += piece;
			remaining -= piece;
		}
		// 4.
		headers[i].number_of_samples = decoded * NUMBER_OF_IMA_SAMPLES_PER_PACKET;
	}
	return true;
}

const sampled_sound_header *get_sound_permutation_header(int16_t sound_index, int16_t permutation_index)
{
	const sound_definition *definition = get_sound_definition(sound_index);
	const sound_definition_side *side = get_sound_definition_side(sound_index);
	// Null until the sample block exists. A header that is returned may still show 0 samples after
	// a failed read, and it points into the block, so it is not valid after
	// release_sound_sample_block.
	if (!definition || !side || !side->headers || permutation_index < 0 || permutation_index >= definition->number_of_permutations)
		return nullptr;
	return side->headers + permutation_index;
}

const sound_permutation_data *get_sound_permutation(int16_t sound_index, int16_t permutation_index)
{
	const sound_definition *definition = get_sound_definition(sound_index);
	const sound_definition_side *side = get_sound_definition_side(sound_index);
	// Needs only the permutation list, so it works before the first play, when
	// get_sound_permutation_header still returns null.
	if (!definition || !side || !side->permutations || permutation_index < 0 || permutation_index >= definition->number_of_permutations)
		return nullptr;
	return side->permutations + permutation_index;
}

// Leaves the permutation list and the refused mark alone. Calling it for a sound with no block or
// a bad index does nothing harmful.
void release_sound_sample_block(int16_t sound_index)
{
	sound_definition_side *side = get_sound_definition_side(sound_index);
	if (!side) return;
	free_and_clear(side->headers);
	side->block_size = 0;
}

// Frees decoded samples only, unlike release_sound_side_records; the permutation lists stay, so
// the blocks can be loaded again.
void release_sound_sample_blocks(void)
{
	definition_globals *definitions = get_sound_definitions();
	if (!kind_open(definitions)) return;
	for (int16_t index = 0; index < definitions->count; ++index) release_sound_sample_block(index);
}

void dispose_sound_definitions_from_old_map(void)
{
	// Must come before closing: the release walks the open table and would do nothing once the
	// kind is closed, leaking the lists and blocks.
	release_sound_side_records();
	close_definitions(get_sound_definitions());
}

void dispose_ambient_sound_definitions_from_old_map(void)
{
	// Closing is enough here, as this kind has no side records and so no allocations of its own to
	// free.
	close_definitions(get_ambient_sound_definitions());
}
