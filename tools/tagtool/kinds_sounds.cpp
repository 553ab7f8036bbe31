// Kinds of the sounds and sound lists:
//
//   'soun' "sound"       the record's fields by name over the game's default
//                        record: "flags" (cannot_be_restarted,
//                        can_occupy_multiple_channels, stopped_when_source_disappears,
//                        cannot_be_media_obstructed, is_ambient_background_loop,
//                        is_ambient_random, all_permutations_use_same_subtitle),
//                        "loudness" (quiet, normal, loud, narration),
//                        "play_fraction", "external_frequency_modifier",
//                        "pitch_lower_bound", "pitch_delta", "volume_lower_bound",
//                        "volume_delta" (8.8), "subtitle_string_list_tag" (a 'stli'
//                        or null), "first_subtitle_within_string_list_index";
//                        and "permutations", 1 to 5 of
//                          {"name": at most 25 bytes, "skip_fraction": 0..65535,
//                           one of "wav": a file (16-bit PCM at 22050 Hz),
//                                  "tone": {"channels", "notes": [...]} (sound_encoder.h),
//                                  "packets": hex of whole 34-byte packets (with
//                                             "channels", 1 default),
//                           "sample_rate": Hz written into the header (22050 default)}
//   'soli' "sound list"  {"sounds": ["abcd" | null, ...]} (at most 30)
//
// A sound's tag is the 64-byte record, the permutation list (32 bytes each)
// and the sample block: one 32-byte header per permutation, then the
// packets of each in order. Decoding: a sound is written back raw (its
// samples are not a source); a sound list decodes to its JSON form.
#include <cstring>

#include "adpcm.h"
#include "sound_definitions.h"
#include "sound_encoder.h"
#include "tagtool_kinds.h"
#include "tagtool_records.h"

using namespace tagtool_records;

namespace {

using json = nlohmann::json;

// FLAGS is handed just this array, so a name's place in the list is what ties it to a bit.
// Reordering or inserting names changes the meaning of existing sources.
const char *const sound_flag_names[] = {"cannot_be_restarted", "can_occupy_multiple_channels", "stopped_when_source_disappears",
	"cannot_be_media_obstructed", "is_ambient_background_loop", "is_ambient_random", "all_permutations_use_same_subtitle"};
const char *const loudness_names[] = {"quiet", "normal", "loud", "narration"};

// Shortens the record type in the table below and is undefined right after it, so the one-letter
// macro cannot reach later code.
#define S sound_definition
const field sound_fields[] = {
	FLAGS(S, flags, 4, sound_flag_names),
	CHOICE(S, loudness, 2, loudness_names),
	U16(S, play_fraction),
	I16(S, external_frequency_modifier),
	I16(S, pitch_lower_bound),
	I16(S, pitch_delta),
	I16(S, volume_lower_bound),
	I16(S, volume_delta),
	I16(S, first_subtitle_within_string_list_index),
	TAG(S, subtitle_string_list_tag),
};
#undef S
const record_description sound_description = DESCRIPTION(sound_fields, sound_definition);

// Fills one permutation from its JSON object. Name, skip fraction and rate are common to all
// forms; then either raw packets are taken as they are, or a wav or tone becomes samples that are
// encoded here. On false, error holds the message and result may be partly filled.
bool encode_permutation(const json &source, const tagtool_kind_context &context, sound_encoder_permutation *result, std::string &error)
{
	// The comma expression stores the message and then yields false, so each refusal is a single
	// return.
	if (!source.is_object()) return (error = "each permutation is an object", false);
	result->name.clear();
	if (source.contains("name"))
	{
		if (!source["name"].is_string()) return (error = "\"name\" is a text", false);
		result->name = source["name"].get<std::string>();
	}
	// size() counts bytes, not characters: 25 ASCII letters pass, while a UTF-8 letter outside
	// ASCII uses up two or more of the 25.
	if (result->name.size() > MAXIMUM_SOUND_PERMUTATION_NAME_LENGTH)
		return (error = "the permutation name \"" + result->name + "\" is longer than 25 bytes", false);
	const std::string where = "permutation '" + result->name + "': ";
	int64_t skip, rate;
	// The ranges checked here make the narrowing casts below lossless. The rate's upper limit of
	// 65535 also lets it fit in the top 16 bits of a 32-bit value.
	if (!tagtool_get_integer(source, "skip_fraction", 0, 65535, 0, &skip, error) ||
		!tagtool_get_integer(source, "sample_rate", 1, 65535, SOUND_ENCODER_SAMPLE_RATE, &rate, error))
		return (error = where + error, false);
	result->skip_fraction = uint16_t(skip);
	// The rate is stored as 16.16 fixed point: 22050 (0x5622) becomes 0x56220000. The unsigned
	// type matters, since rates from 32768 up set the top bit.
	result->sample_rate = uint32_t(rate) << 16;

	const int sources = int(source.contains("wav")) + int(source.contains("tone")) + int(source.contains("packets"));
	// Counting the members refuses both a permutation with no source and one with two, such as
	// "wav" beside "packets", where one would otherwise be silently ignored.
	if (sources != 1) return (error = where + "needs exactly one of \"wav\", \"tone\" and \"packets\"", false);
	if (source.contains("packets"))
	{
		int64_t channels;
		if (!tagtool_get_integer(source, "channels", 1, 2, 1, &channels, error)) return (error = where + error, false);
		// If "packets" is not a string the hex parser never runs and may leave no message, hence
		// the test for an empty error before the colon is added.
		if (!source["packets"].is_string() || !tagtool_parse_hex(source["packets"].get<std::string>(), result->packets, error))
			return (error = where + "\"packets\" is hex" + (error.empty() ? "" : ": " + error), false);
		// 68 bytes are two packets and pass; 70 bytes leave a remainder of 2 and are refused.
		if (result->packets.size() % IMA_PACKET_SIZE != 0) return (error = where + "\"packets\" holds whole 34-byte packets", false);
		result->channels = int16_t(channels);
		return true;
	}
	sound_encoder_samples samples;
	if (source.contains("wav"))
	{
		if (!source["wav"].is_string()) return (error = where + "\"wav\" is a file name", false);
		// A relative name is looked up from the source's own directory, not the working directory;
		// an absolute path replaces the directory.
		const std::filesystem::path path = context.source_directory / source["wav"].get<std::string>();
		std::vector<uint8_t> file;
		if (!tagtool_read_source_file(path, file, error)) return (error = where + error, false);
		if (!sound_encoder_read_wav(file, &samples, error)) return (error = where + "'" + path.string() + "' is refused: " + error, false);
	}
	else if (!sound_encoder_synthesise(source["tone"], &samples, error))
		return (error = where + error, false);
	// Here the channel count comes from the samples, and a "channels" member beside "wav" or
	// "tone" is not read. The header's rate stays the one set from "sample_rate" above.
	result->channels = samples.channels;
	int32_t packet_count = 0;
	result->packets = sound_encoder_encode(samples, &packet_count);
	return true;
}

// Builds the record first, then every permutation, and hands both to the tag writer. This function
// itself does not touch data before that last call, so a bad permutation stops it with no output
// begun.
bool sound_encode(const json &tag_source, const tagtool_kind_context &context, std::vector<uint8_t> &data, std::string &error)
{
	// "permutations" has no row in sound_fields, so the record encoder gets a copy of the source
	// without it.
	json fields = json::object();
	for (auto member = tag_source.begin(); member != tag_source.end(); ++member)
	{
		if (member.key() != "permutations") fields[member.key()] = member.value();
	}
	// A copy is taken because the fields are written over it; the shared default record must stay
	// unchanged for the next sound.
	sound_definition definition = *get_default_sound_definition();
	if (!encode_record(fields, sound_description, reinterpret_cast<uint8_t *>(&definition), true, error)) return false;

	auto list = tag_source.find("permutations");
	if (list == tag_source.end() || !list->is_array() || list->empty() || list->size() > MAXIMUM_PERMUTATIONS_PER_SOUND)
		return (error = "a sound needs \"permutations\", a list of 1 to 5", false);
	std::vector<sound_encoder_permutation> permutations(list->size());
	for (size_t i = 0; i < list->size(); ++i)
	{
		if (!encode_permutation((*list)[i], context, &permutations[i], error)) return false;
	}
	return sound_encoder_write_tag(definition, permutations, data, error);
}

// Writes a tag of fixed size whatever the number of sounds: a 16-byte header and 30 slots of 8
// bytes, 256 bytes in all.
bool sound_list_encode(const json &tag_source, const tagtool_kind_context &, std::vector<uint8_t> &data, std::string &error)
{
	auto sounds = tag_source.find("sounds");
	if (sounds == tag_source.end() || !sounds->is_array() || sounds->size() > MAXIMUM_SOUNDS_PER_SOUND_LIST_DEFINITION)
		return (error = "a sound list needs \"sounds\", a list of at most 30 tags", false);
	data.clear();
	tagtool_put16(data, uint16_t(sounds->size()));
	// Seven zero words after the 2-byte count fill the header to 16 bytes, which is where the
	// decoder looks for slot 0.
	for (int i = 0; i < 7; ++i) tagtool_put16(data, 0);
	// Runs over all slots, not just the given sounds: two sounds are followed by 28 slots that
	// hold no tag.
	for (size_t i = 0; i < MAXIMUM_SOUNDS_PER_SOUND_LIST_DEFINITION; ++i)
	{
		tag sound = NONE_TAG;
		// The bounds test must come first, as it guards the indexing. A null entry and a slot past
		// the end both keep NONE_TAG.
		if (i < sounds->size() && !(*sounds)[i].is_null() && !tagtool_parse_tag((*sounds)[i], &sound))
			return (error = "sound #" + std::to_string(i) + " is a four-character tag or null", false);
		tagtool_put32(data, sound);
		tagtool_put16(data, 0);
		tagtool_put16(data, uint16_t(NONE));
	}
	return data.size() == SOUND_LIST_DEFINITION_SIZE;
}

bool sound_list_decode(const std::vector<uint8_t> &data, json &tag_source, std::string &)
{
	if (data.size() != SOUND_LIST_DEFINITION_SIZE) return false;
	// Read as signed, so a stored 0xffff becomes -1 and is refused by the range test.
	const int16_t count = int16_t(load_be16(data.data()));
	if (count < 0 || count > MAXIMUM_SOUNDS_PER_SOUND_LIST_DEFINITION) return false;
	json result = tag_source;
	json sounds = json::array();
	// Only the slot's tag is read. Its other four bytes, and the slots past count, are covered by
	// the rebuild check below.
	for (int16_t i = 0; i < count; ++i) sounds.push_back(tagtool_tag_json(load_be32(data.data() + 16 + 8 * i)));
	result["sounds"] = sounds;
	// The lookup result is dereferenced at once, so the sound kinds must be registered before
	// decoding. tag_source is replaced only after the rebuilt bytes match.
	if (!tagtool_rebuilds_identically(*tagtool_find_kind_by_name("sound list"), result, data)) return false;
	tag_source = result;
	return true;
}

const tagtool_kind sound_kinds[] = {
	{"sound", SOUND_DEFINITION_GROUP_TAG, sound_encode, nullptr},
	{"sound list", SOUND_LIST_DEFINITION_GROUP_TAG, sound_list_encode, sound_list_decode},
};

} // namespace

void tagtool_register_sounds_kinds(void)
{
	// Iterating by reference passes the address of the static table row; a loop copy would be gone
	// after each pass.
	for (const tagtool_kind &kind : sound_kinds) tagtool_register_kind(&kind);
}
