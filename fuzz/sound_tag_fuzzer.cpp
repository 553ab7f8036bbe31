// Sound tags come in plugins from other players: any bytes loaded as a
// 'soun' record (looked up, or fetched ahead as the preloader fetches),
// then played (its sample block decoded on the first play) must keep every
// read inside the tag and every decoded sample inside the block, and a
// sound list and an ambient sound naming it load or are refused without a
// fault. The sound manager plays on the recording back end.
//
//   input: selector (1), sound list (256), ambient sound (64), sound (the rest)
#include <cstdint>
#include <cstring>
#include <vector>

#include "definitions.h"
#include "errors.h"
#include "fuzz_support.h"
#include "game.h"
#include "services_sound.h"
#include "sound_definitions.h"
#include "sound_manager.h"
#include "sound_recording.h"
#include "sound_registration.h"
#include "string_lists.h"
#include "tag_files.h"
#include "world_math.h"

namespace {

constexpr tag fuzzed_tag = make_tag("fuzz");
constexpr tag subtitles_tag = make_tag("subt");
constexpr size_t HEAD_SIZE = 1 + SOUND_LIST_DEFINITION_SIZE + AMBIENT_SOUND_DEFINITION_SIZE;

bool set_up(void)
{
	if (!fuzz_start_foundation("sound_tag_fuzzer") || !fuzz_start_tag_files()) return false;
	initialize_world();
	preinitialize_definitions();
	initialize_string_definitions();
	register_sound_with_world(get_sound_recording_back_end());
	initialize_definitions(get_sound_list_definitions());
	if (!initialize_game_data()) return false;
	if (!fuzz_write_foundation_file(0, {}) || !tag_files_open(true, nullptr, 0, -1)) return false;
	initialize_sound_manager();
	tag_files_close();
	return get_sound_manager_globals() != nullptr;
}

// Every loaded permutation's samples lie inside its sound's block.
void check_block(int16_t sound_index)
{
	const sound_definition *definition = get_sound_definition(sound_index);
	const sound_definition_side *side = get_sound_definition_side(sound_index);
	if (!definition || !side || !side->headers) return;
	const uint8_t *begin = reinterpret_cast<const uint8_t *>(side->headers), *end = begin + side->block_size;
	for (int32_t i = 0; i < definition->number_of_permutations; ++i)
	{
		const sampled_sound_header &header = side->headers[i];
		if (header.number_of_samples < 0) __builtin_trap();
		if (header.number_of_samples == 0) continue;
		const uint8_t *first = reinterpret_cast<const uint8_t *>(header.samples);
		if (first < begin || first + size_t(header.number_of_samples) * sizeof(int16_t) > end) __builtin_trap();
		volatile int16_t last = header.samples[header.number_of_samples - 1];
		(void)last;
	}
}

} // namespace

FUZZ_INITIALIZE_WITH_ABSOLUTE_PATHS()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static bool ready = set_up();
	if (!ready || size > (1 << 20)) return 0;
	std::vector<uint8_t> input(data, data + size);
	if (input.size() < HEAD_SIZE) input.resize(HEAD_SIZE, 0);
	const uint8_t selector = input[0];
	std::vector<uint8_t> list(input.begin() + 1, input.begin() + 1 + SOUND_LIST_DEFINITION_SIZE);
	std::vector<uint8_t> ambient(input.begin() + 1 + SOUND_LIST_DEFINITION_SIZE, input.begin() + HEAD_SIZE);
	const std::vector<uint8_t> sound(input.begin() + HEAD_SIZE, input.end());
	if (selector & 1) store_be32(&list[16], fuzzed_tag);
	if (selector & 2) store_be32(&ambient[12], fuzzed_tag);
	const std::vector<fuzz_tag> tags = {
		{SOUND_DEFINITION_GROUP_TAG, fuzzed_tag, 1, "fuzzed sound", sound},
		{SOUND_LIST_DEFINITION_GROUP_TAG, fuzzed_tag, 1, "fuzzed list", list},
		{AMBIENT_SOUND_DEFINITION_GROUP_TAG, fuzzed_tag, 1, "fuzzed ambient", ambient},
		{make_tag("stli"), subtitles_tag, 1, "fuzzed subtitles", {'o', 'n', 'e', '\r', 't', 'w', 'o', '\r'}},
	};
	if (!fuzz_write_foundation_file(0, tags) || !tag_files_open(true, nullptr, 0, -1)) return 0;
	initialize_string_definitions_for_new_map();
	initialize_sound_manager_for_new_map();
	open_definitions_for_new_map(get_sound_list_definitions());

	const int16_t index = (selector & 4) ? fetch_definition_from_tag(get_sound_definitions(), fuzzed_tag) : NONE;
	const int16_t sound_index = sound_tag_to_sound_index(fuzzed_tag);
	if (index != NONE && sound_index != NONE && index != sound_index) __builtin_trap();
	if (sound_index != NONE)
	{
		const world_location3d here = {};
		play_sound_with_flags(sound_index, NONE, (selector & 8) ? &here : nullptr, 256, 0);
		check_block(sound_index);
		play_stereo_sound(sound_index);
		game->local_time.fetch_add(1);
		sound_manager_update(1);
	}
	const int16_t list_index = sound_list_tag_to_sound_list_index(fuzzed_tag);
	for (int16_t entry = 0; list_index != NONE && entry < MAXIMUM_SOUNDS_PER_SOUND_LIST_DEFINITION; ++entry)
	{
		const int16_t listed = get_sound_list_sound_index(list_index, entry);
		if (listed != NONE && listed != sound_index) __builtin_trap();
	}
	ambient_sound_tag_to_ambient_sound_index(fuzzed_tag);

	sound_manager_fade_out(0); // at once: the map's end would fade over a wall-clock half second
	dispose_sound_manager_from_old_map();
	close_definitions(get_sound_list_definitions());
	dispose_string_definitions_from_old_map();
	tag_files_close();
	reset_error_state();
	sound_recording_clear_events();
	return 0;
}
