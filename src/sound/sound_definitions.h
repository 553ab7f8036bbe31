// sound_definitions: the sound tags ('soun'), sound lists ('soli') and
// ambient sounds ('amso'), and the loading of a sound's samples.
//
// A sound is a 64-byte record with up to five permutations (recorded
// variants). Its tag also holds the permutation list (32 bytes each) and
// the sample block: one 32-byte sampled_sound_header per permutation, then
// every permutation's IMA packets in order (adpcm.h). A sound list names up
// to 30 sounds (the announcer's); an ambient sound names a looping
// background sound and an occasional random one for a sound source.
//
// Records keep their disk layout (docs/definitions.md): the pointer slots
// (the permutation list at 48, the sample block at 60) are plain words that
// stay as stored. The permutation list, the sample block and the block's
// native headers live in the 'soun' side record.
//
// Lifetimes: the permutation list is read with the record (at postprocess,
// or ahead by the preloader's fetch) and lives until the map's definitions
// are disposed. The sample block (the native headers, then the decoded
// samples, in one allocation) is made on the sound's first play
// (load_sound_definition_data) and freed when the map ends. One shared
// decompression buffer of DECOMPRESSION_BUFFER_SIZE bytes, allocated once
// (ambient_sound.h, initialize_sound_vael), takes the packets of every load
// piece by piece.
//
// Damage: a record whose permutation count, list or sample block does not
// fit its tag is refused at postprocess; a sample block whose headers or
// packets are out of range is refused at its first play, before anything
// of it is decoded, and is not tried again that map. Each refusal is a
// Data Corrupted error naming the sound and the reason.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cseries.h"

struct definition_globals;

enum
{
	SOUND_DEFINITION_SIZE = 64,
	SOUND_LIST_DEFINITION_SIZE = 256,
	AMBIENT_SOUND_DEFINITION_SIZE = 64,
	SOUND_PERMUTATION_DATA_SIZE = 32,
	SAMPLED_SOUND_HEADER_SIZE = 32,

	MAXIMUM_SOUND_DEFINITIONS_PER_MAP = 1024,
	MAXIMUM_AMBIENT_SOUND_DEFINITIONS_PER_MAP = 64,
	MAXIMUM_SOUND_LIST_DEFINITIONS_PER_MAP = 16,
	MAXIMUM_PERMUTATIONS_PER_SOUND = 5,
	MAXIMUM_SOUND_PERMUTATION_NAME_LENGTH = 25,
	MAXIMUM_SOUNDS_PER_SOUND_LIST_DEFINITION = 30,
	NUMBER_OF_AMBIENT_SOUND_DEFINITION_SOUNDS = 2,
	MAXIMUM_NUMBER_OF_AMBIENT_SOUND_DEFINITION_SOUNDS = 6,

	// A whole, even number of 34-byte packets.
	DECOMPRESSION_BUFFER_SIZE = 1048560
};

constexpr tag SOUND_DEFINITION_GROUP_TAG = make_tag("soun");
constexpr tag SOUND_LIST_DEFINITION_GROUP_TAG = make_tag("soli");
constexpr tag AMBIENT_SOUND_DEFINITION_GROUP_TAG = make_tag("amso");

// 22050 Hz as 16.16, the only rate the back end plays.
constexpr uint32_t _sample_rate_22k = 0x56220000u;

// sound_definition.flags
enum : uint32_t
{
	_sound_cannot_be_restarted_flag = 1,
	_sound_can_occupy_multiple_channels_flag = 2,
	_sound_stopped_when_source_disappears_flag = 4,
	_sound_cannot_be_media_obstructed_flag = 8,
	_sound_is_ambient_background_loop_flag = 16, // not tested at run time
	_sound_is_ambient_random_flag = 32, // not tested at run time
	_sound_all_permutations_use_same_subtitle_flag = 64
};

// sound_definition.loudness: selects the distance curves (sound_manager.h).
enum : int16_t
{
	_sound_is_quiet = 0,
	_sound_is_normal,
	_sound_is_loud,
	_sound_is_narration,
	NUMBER_OF_SOUND_LOUDNESS_TYPES
};

// 'soun', byte-exact to the tag; 8.8 values where marked.
struct sound_definition
{
	uint32_t flags;
	int16_t loudness;
	uint16_t play_fraction; // plays when not below a 16-bit local draw
	int16_t external_frequency_modifier; // 8.8, not read
	int16_t pitch_lower_bound, pitch_delta; // 8.8
	int16_t volume_lower_bound, volume_delta; // 8.8
	int16_t first_subtitle_within_string_list_index;
	int32_t sound_offset, sound_size; // the sample block in the tag's data
	tag subtitle_string_list_tag; // none: -1, or 0 to 0x00FF0000
	int16_t subtitle_string_list_index; // run time: -1 for none
	int16_t last_permutation_picked; // run time: -1 when the request did not play
	int32_t number_of_permutations; // 1..5
	int32_t permutations_offset, permutations_size; // 32 bytes a permutation
	uint32_t sound_permutations; // pointer slot, never used (the side record holds the list)
	int16_t reference_count; // run time: channels holding the sound
	uint16_t permutations_played_flags; // run time: this cycle's permutations
	uint32_t local_tick_last_played; // run time
	uint32_t sampled_sound_headers; // pointer slot, never used (the side record holds the block)
};
static_assert(sizeof(sound_definition) == SOUND_DEFINITION_SIZE);
static_assert(offsetof(sound_definition, subtitle_string_list_index) == 32);
static_assert(offsetof(sound_definition, sound_permutations) == 48);
static_assert(offsetof(sound_definition, sampled_sound_headers) == 60);

// One permutation of the list (host order once read).
struct sound_permutation_data
{
	uint16_t flags; // none defined
	uint16_t skip_fraction; // chance of being passed over when it comes up
	int16_t unused;
	char name[MAXIMUM_SOUND_PERMUTATION_NAME_LENGTH + 1];
};
static_assert(sizeof(sound_permutation_data) == SOUND_PERMUTATION_DATA_SIZE);

// sampled_sound_header.flags
enum : uint32_t
{
	_sound_is_ima_compressed_flag = 1
};

// A stored header of the sample block (32 bytes, big-endian in the tag).
struct sampled_sound_header_data
{
	uint32_t flags;
	int16_t logical_bits_per_sample;
	int16_t physical_bytes_per_sample_minus_one;
	int16_t channels;
	int16_t length_in_ticks; // left as stored, not used
	uint32_t sample_rate; // 16.16
	int32_t number_of_samples; // stored: 34-byte packets (both channels)
	int32_t loop_start, loop_end;
	uint32_t samples; // pointer slot
};
static_assert(sizeof(sampled_sound_header_data) == SAMPLED_SOUND_HEADER_SIZE);

// The native header a loaded permutation has, at the start of its sound's
// sample block. number_of_samples counts decoded 16-bit values (64 a packet).
struct sampled_sound_header
{
	uint32_t flags;
	int16_t logical_bits_per_sample;
	int16_t physical_bytes_per_sample_minus_one;
	int16_t channels;
	int16_t length_in_ticks;
	uint32_t sample_rate;
	int32_t number_of_samples;
	int32_t loop_start, loop_end;
	int16_t *samples; // this permutation's first decoded value
};

// 'soli': a numbered list of sounds.
struct sound_list_entry
{
	::tag tag; // the sound's tag, -1 for none
	int16_t unused;
	int16_t index; // run time: the sound definition index, -1 for none
};
static_assert(sizeof(sound_list_entry) == 8);

struct sound_list_definition
{
	int16_t number_of_sounds; // 0..30
	int16_t unused[7];
	sound_list_entry sounds[MAXIMUM_SOUNDS_PER_SOUND_LIST_DEFINITION];
};
static_assert(sizeof(sound_list_definition) == SOUND_LIST_DEFINITION_SIZE);

enum
{
	_ambient_sound_background_sound = 0,
	_ambient_sound_random_sound = 1
};

// 'amso'; world distances and ticks.
struct ambient_sound_definition
{
	uint32_t flags; // none defined
	int16_t inner_radius; // full volume inside
	int16_t outer_radius; // silent from here on
	int16_t period_lower_bound, period_delta; // local ticks between random sounds
	tag sound_tags[MAXIMUM_NUMBER_OF_AMBIENT_SOUND_DEFINITION_SOUNDS]; // -1 none; only the first two are used
	int16_t random_sound_radius;
	int16_t unused[5];
	int16_t sound_indexes[MAXIMUM_NUMBER_OF_AMBIENT_SOUND_DEFINITION_SOUNDS]; // run time
	int16_t phase; // run time: local ticks since the random sound was last due
	int16_t period; // run time: the current period
};
static_assert(sizeof(ambient_sound_definition) == AMBIENT_SOUND_DEFINITION_SIZE);
static_assert(offsetof(ambient_sound_definition, sound_indexes) == 48);

extern const byte_swap_code sound_definition_byte_swapping_data[];
extern const byte_swap_code sound_permutation_byte_swapping_data[];
extern const byte_swap_code sampled_sound_header_byte_swapping_data[];
extern const byte_swap_code sound_list_definition_byte_swapping_data[];
extern const byte_swap_code ambient_sound_definition_byte_swapping_data[];

// The native side record of a 'soun' definition.
struct sound_definition_side
{
	sound_permutation_data *permutations; // number_of_permutations entries; none until read
	sampled_sound_header *headers; // the sample block; none until the first play
	size_t block_size; // bytes of the sample block
	bool refused; // its samples are damaged: not tried again this map
};

// ---------------------------------------------------------------- kinds

// The fields a shorter stored record lacks: normal loudness, always played,
// natural pitch, full volume.
const sound_definition *get_default_sound_definition(void);

// Gives the three kinds their procedures (before any of them is set up).
void register_sound_definition_kinds(void);
// The 'soun' and 'amso' tables, once at start.
void initialize_sound_definitions(void);
void initialize_sound_definitions_for_new_map(void);

definition_globals *get_sound_definitions(void);
definition_globals *get_ambient_sound_definitions(void);
definition_globals *get_sound_list_definitions(void);

// A loaded record, or none for a bad index or a closed kind.
sound_definition *get_sound_definition(int16_t sound_index);
sound_definition_side *get_sound_definition_side(int16_t sound_index);
ambient_sound_definition *get_ambient_sound_definition(int16_t ambient_sound_index);
sound_list_definition *get_sound_list_definition(int16_t sound_list_index);
// The tag of a loaded sound (NONE_TAG for none).
tag get_sound_definition_tag(int16_t sound_index);

// Sound definition index of a tag, loading it; NONE when missing or when the
// kind is not open.
int16_t sound_tag_to_sound_index(tag sound_tag);
int16_t ambient_sound_tag_to_ambient_sound_index(tag ambient_sound_tag);
int16_t sound_list_tag_to_sound_list_index(tag sound_list_tag);

// The subtitle list tag names none: -1, or any value up to 0x00FF0000.
bool sound_subtitle_tag_is_none(tag subtitle_tag);

// `sound_index` of a list must lie in 0..29 (an assertion otherwise); the
// entry's sound definition index below number_of_sounds, else -1.
int16_t get_sound_list_sound_index(int16_t sound_list_index, int16_t sound_index);

// ---------------------------------------------------------------- loading

// Checks the record's layout against its tag, reads its permutation list
// (through the read-ahead when asked) and converts it. False after the
// error: damaged (Data Corrupted), no memory (8) or a failed read (3).
bool load_sound_permutation_data(int16_t sound_index, int32_t tag_index, bool read_ahead);

// The bytes of a sound's sample block: n native headers, then 128 bytes for
// every whole packet of the sample data (64 bits: never wraps).
uint64_t sound_sample_block_size(const sound_definition *definition);

// Fills the sample block already in the side record from the tag, reading
// the packets through `buffer` in pieces of at most `piece_size` bytes (a
// whole, even number of packets, at most DECOMPRESSION_BUFFER_SIZE). A
// damaged block is refused (freed, marked, Data Corrupted); a failed read
// stops the load, the permutations not decoded keeping 0 samples. True
// when the block may be played from.
bool load_sound_definition_data(int16_t sound_index, uint8_t *buffer, int32_t piece_size);

// A loaded permutation's header and list entry, or none.
const sampled_sound_header *get_sound_permutation_header(int16_t sound_index, int16_t permutation_index);
const sound_permutation_data *get_sound_permutation(int16_t sound_index, int16_t permutation_index);

// Frees one sound's sample block / every sound's (the map's end).
void release_sound_sample_block(int16_t sound_index);
void release_sound_sample_blocks(void);

// Frees every permutation list and sample block, then empties the kind.
void dispose_sound_definitions_from_old_map(void);
void dispose_ambient_sound_definitions_from_old_map(void);
