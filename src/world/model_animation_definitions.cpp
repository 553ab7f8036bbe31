// model_animation_definitions: the 'anim' kind ("model animation"):
// loading, checking and writing animation definitions and their shadow maps.
//
// Loading (postprocess_model_animation_definition): the record's own checks
// first (at most 31 frames; shadow maps inside the tag holding every
// frame's map, which is refused when short), then the shadow maps are read,
// every frame's model must load and each sound tag that is not none must
// load as a sound definition. Any failure fails the definition.
#include "model_animations.h"

#include <algorithm>
#include <new>

#include "definition_blocks.h"
#include "definitions.h"
#include "errors.h"
#include "models.h"
#include "record_bytes.h"
#include "services_sound.h"
#include "tag_files.h"

#include "lockstep.h"

// One 32-bit field, two 16-bit fields, 31 frames (two 32-bit fields, the
// run-time model type as it is, the permutation, 4 reserved bytes), the
// reserved block, the shadow map's three sizes, 2 bytes, the origin offset,
// the two sound tags, the run-time sound types as they are, 40 bytes, then
// the shadow maps' offset, size and pointer slot.
extern constexpr byte_swap_code model_animation_definition_byte_swapping_data[] = {
	_begin_bs_array, 1,
	_4byte, _2byte, _2byte,
	_begin_bs_array, MAXIMUM_FRAMES_PER_ANIMATION, _4byte, _4byte, 2, _2byte, 4, _end_bs_array,
	444,
	_2byte, _2byte, _2byte,
	2,
	_2byte, _2byte,
	_4byte, _4byte,
	4,
	40,
	_4byte, _4byte, _4byte,
	_end_bs_array
};
// The codes above add up to 1024 bytes: 8 for the leading fields, 31 frames of 16 bytes (496), the
// 444 reserved bytes and 76 for the rest. A field added to the record without its code here, or
// the reverse, stops the build instead of swapping the wrong bytes.
static_assert(byte_swap_description_size(model_animation_definition_byte_swapping_data) == sizeof(model_animation_definition));

namespace {

// The side record holds the shadow maps as the tag stores them (none without).
typedef std::vector<uint8_t> shadow_maps_data;

definition_globals *animation_definitions(void)
{
	return get_definition_kind(_definition_kind_model_animation);
}

// Called before a definition is read and again when one of its models or sounds is missing, so
// that a failed definition does not keep its maps.
void release_shadow_maps(int16_t index)
{
	release_definition_block_data<shadow_maps_data>(animation_definitions(), index);
}

// The callers return this result directly as their own failure, so definition_damaged has to give
// false.
bool refused(const char *name, const char *what)
{
	return definition_damaged("model animation", name, what);
}

// One of the two sounds into `type`; false when it is named and does not
// load. A program without the sound subsystem resolves it to none without
// failing, as the projectiles' and the units' references do.
bool load_animation_sound(tag sound_tag, int16_t *type)
{
	*type = NONE;
	// The type is none already, so both of these successes also overwrite whatever run-time value
	// the tag carried in that field.
	if (sound_tag == NONE_TAG || !sound_subsystem_present()) return true;
	*type = get_sound_definition_index(sound_tag);
	return *type != NONE;
}

} // namespace

// ---------------------------------------------------------------- life cycle

void initialize_model_animation_definitions(void)
{
	// A second call must not register the kind again; the rest runs once.
	if (definition_kind_is_registered(animation_definitions())) return;
	definition_kind_procedures procedures{};
	procedures.dependencies = model_animation_definition_dependencies;
	procedures.postprocess = postprocess_model_animation_definition;
	procedures.byte_swapping_data = model_animation_definition_byte_swapping_data;
	// The side record keeps a pointer beside the definition, so the tag record itself keeps its
	// stored size and layout whatever the size of the maps.
	procedures.side_record_size = sizeof(definition_block_side<shadow_maps_data>);
	definition_kind_set_procedures(_definition_kind_model_animation, &procedures);
	initialize_definitions(animation_definitions());
}

void initialize_model_animation_definitions_for_new_map(void)
{
	initialize_definitions_for_new_map(animation_definitions());
}

void dispose_model_animation_definitions_from_old_map(void)
{
	// The block version is needed here because a definition's side record may hold a vector
	// allocated while loading.
	dispose_definition_blocks<shadow_maps_data>(animation_definitions());
}

// ---------------------------------------------------------------- definitions

definition_globals *get_model_animation_definitions(void)
{
	return animation_definitions();
}

int16_t get_model_animation_definition_index(tag animation_tag)
{
	return try_definition_tag_to_index(animation_definitions(), animation_tag, true);
}

model_animation_definition *get_model_animation_definition(int16_t definition_index)
{
	return static_cast<model_animation_definition *>(get_loaded_definition(animation_definitions(), definition_index));
}

const std::vector<uint8_t> *get_model_animation_shadow_maps(int16_t definition_index)
{
	// The definition is asked for first, so the side record of a slot without a loaded definition
	// is not read. Null therefore means either no definition or a definition without shadow maps.
	if (!get_model_animation_definition(definition_index)) return nullptr;
	definition_block_side<shadow_maps_data> *side = get_definition_block_side<shadow_maps_data>(animation_definitions(), definition_index);
	return side ? side->data : nullptr;
}

// Reports the model tag of each frame in use, through the frame count and not the whole array of
// 31. A model shared by several frames is reported once for each of them. Sound tags do not go
// through the callback.
void model_animation_definition_dependencies(definition_globals *definitions, int16_t definition_index,
	void (*callback)(tag group, tag subgroup, void *user), void *user)
{
	auto *definition = static_cast<model_animation_definition *>(try_and_get_definition(definitions, definition_index));
	if (!definition || !callback) return;
	for (int32_t frame = 0; frame < model_animation_frame_count(definition); ++frame)
		callback(MODEL_GROUP_TAG, definition->frames[frame].model_tag, user);
}

uint32_t get_model_animation_definition_tag_header_user_data(const model_animation_definition *)
{
	return uint32_t(NONE);
}

// Reads only the record and the given size, so that both the loading from a tag file and the
// decoding from memory can use it. The frame count is tested first, since the size needed for the
// maps and the loops over the frames rest on it.
bool check_model_animation_definition(const model_animation_definition *definition, int32_t tag_size, const char *name)
{
	if (definition->number_of_frames < 0 || definition->number_of_frames > MAXIMUM_FRAMES_PER_ANIMATION)
	{
		error_message(_error_data_corrupted, VAEL_HERE, "model animation %s has #%d frames (at most #%d).", name,
			definition->number_of_frames, MAXIMUM_FRAMES_PER_ANIMATION);
		return false;
	}
	// A size of 0 means no shadow maps; the offset and the three map sizes are then not looked at
	// and may hold anything.
	if (definition->shadow_maps_size == 0) return true;
	// The sum is taken in 64 bits: an offset of 2147483000 with a size of 1000 would pass the
	// 32-bit limit and come out negative, and so seem to lie inside the tag.
	if (definition->shadow_maps_size < 0 || definition->shadow_maps_offset < 0 ||
		int64_t(definition->shadow_maps_offset) + definition->shadow_maps_size > int64_t(tag_size))
		return refused(name, "shadow maps");
	// Rows may be padded, so a width of 30 with 32 bytes per row is accepted, while a width above
	// the row's bytes is refused.
	if (definition->shadow_map_width < 0 || definition->shadow_map_height < 0 || definition->shadow_bytes_per_row < 0 ||
		definition->shadow_map_width > definition->shadow_bytes_per_row)
		return refused(name, "shadow map size");
	// For example, 4 frames of 20 rows of 32 bytes need 2560 bytes; a larger block passes. The
	// product needs 64 bits, since 31 frames with both other factors at 32767 come to about 33
	// billion.
	const int64_t needed = int64_t(definition->number_of_frames) * definition->shadow_map_height * definition->shadow_bytes_per_row;
	if (int64_t(definition->shadow_maps_size) < needed) return refused(name, "short shadow maps");
	return true;
}

bool postprocess_model_animation_definition(definition_globals *definitions, int16_t definition_index, int32_t tag_index, void *definition)
{
	auto *animation = static_cast<model_animation_definition *>(definition);
	const char *name = get_definition_name(definitions, definition_index);
	// Done before the checks, so that maps left from an earlier load of this slot go even when the
	// new record is refused.
	release_shadow_maps(definition_index);
	if (!check_model_animation_definition(animation, tag_file_get_header_data_size(tag_index), name)) return false;

	if (animation->shadow_maps_size != 0)
	{
		// Memory can run out in two ways: the nothrow new gives null, or the vector's assign
		// throws. Both end with a null pointer and share the message below.
		auto *maps = new (std::nothrow) shadow_maps_data();
		try
		{
			if (maps) maps->assign(size_t(animation->shadow_maps_size), 0);
		}
		catch (const std::bad_alloc &)
		{
			delete maps;
			maps = nullptr;
		}
		if (!maps)
		{
			error_message(_error_out_of_memory, VAEL_HERE, "couldn't allocate #%d bytes for shadow maps for model animation %s.",
				animation->shadow_maps_size, name);
			return false;
		}
		// Until the side record takes the pointer, this function owns the maps and must delete
		// them itself on each failing path.
		if (!tag_file_read(tag_index, animation->shadow_maps_offset, animation->shadow_maps_size, maps->data()))
		{
			delete maps;
			error_message(_error_file_system_read, VAEL_HERE, "couldn't read shadow maps from model animation %s.", name);
			return false;
		}
		// From here the side record holds the maps, so a later failure goes through
		// release_shadow_maps and not through delete.
		get_definition_block_side<shadow_maps_data>(definitions, definition_index)->data = maps;
	}

	// A missing model or sound does not end the work: the remaining references are still tried,
	// and one message covers them all.
	bool success = true;
	for (int32_t frame = 0; frame < model_animation_frame_count(animation); ++frame)
	{
		model_animation_frame_definition &frame_definition = animation->frames[frame];
		// Overwrites the model type stored in the tag, which has no meaning outside the run that
		// wrote it.
		frame_definition.model_type = get_model_definition_index(frame_definition.model_tag);
		if (frame_definition.model_type == NONE) success = false;
	}
	if (!load_animation_sound(animation->forward_sound_tag, &animation->forward_sound_type)) success = false;
	if (!load_animation_sound(animation->backward_sound_tag, &animation->backward_sound_type)) success = false;
	if (!success)
	{
		error_message(_error_data_missing, VAEL_HERE, "model animation %s is missing a frame's model or a sound.", name);
		release_shadow_maps(definition_index);
	}
	return success;
}

// Writes the fields in the order of the byte swapping description, which
// decode_model_animation_tag reads back; the two must change together. All the frames of the array
// are written, used or not, so that the record keeps its fixed size.
std::vector<uint8_t> encode_model_animation_tag(const model_animation_definition &definition, const std::vector<uint8_t> &shadow_maps)
{
	std::vector<uint8_t> bytes;
	record_put32(bytes, definition.flags);
	record_put16(bytes, uint16_t(definition.number_of_frames));
	record_put16(bytes, uint16_t(definition.ticks_per_frame));
	for (const model_animation_frame_definition &frame : definition.frames)
	{
		record_put32(bytes, frame.flags);
		record_put32(bytes, frame.model_tag);
		record_put16(bytes, uint16_t(frame.model_type));
		record_put16(bytes, uint16_t(frame.permutation_index));
		record_put_bytes(bytes, frame.reserved, sizeof(frame.reserved));
	}
	record_put_bytes(bytes, definition.reserved, sizeof(definition.reserved));
	record_put16(bytes, uint16_t(definition.shadow_map_width));
	record_put16(bytes, uint16_t(definition.shadow_map_height));
	record_put16(bytes, uint16_t(definition.shadow_bytes_per_row));
	record_put16(bytes, uint16_t(definition.reserved2));
	record_put16(bytes, uint16_t(definition.origin_offset_x));
	record_put16(bytes, uint16_t(definition.origin_offset_y));
	record_put32(bytes, definition.forward_sound_tag);
	record_put32(bytes, definition.backward_sound_tag);
	record_put16(bytes, uint16_t(definition.forward_sound_type));
	record_put16(bytes, uint16_t(definition.backward_sound_type));
	record_put_bytes(bytes, definition.reserved3, sizeof(definition.reserved3));
	// The offset and size come from the vector given, not from the definition's own fields: the
	// maps follow the record directly, and without maps both are 0.
	record_put32(bytes, shadow_maps.empty() ? 0 : uint32_t(MODEL_ANIMATION_DEFINITION_SIZE));
	record_put32(bytes, uint32_t(shadow_maps.size()));
	record_put32(bytes, 0);
	record_put_bytes(bytes, shadow_maps.data(), shadow_maps.size());
	return bytes;
}

// The counterpart of the encoder. It loads no models or sounds, so the run-time types are left as
// the bytes had them. When the check fails the definition has already been written, but the shadow
// maps are untouched.
bool decode_model_animation_tag(const uint8_t *bytes, int32_t size, model_animation_definition *definition, std::vector<uint8_t> *shadow_maps)
{
	// Must come before the move, which reads a whole record from the bytes.
	if (size < MODEL_ANIMATION_DEFINITION_SIZE) return refused("in memory", "record");
	byte_swap_move("model animation", definition, bytes, MODEL_ANIMATION_DEFINITION_SIZE, 1, model_animation_definition_byte_swapping_data);
	if (!check_model_animation_definition(definition, size, "in memory")) return false;
	// With a size of 0 the offset was not checked, so it is replaced by 0 to keep the pointers
	// inside the buffer; both ends then meet and the vector becomes empty.
	shadow_maps->assign(bytes + (definition->shadow_maps_size ? definition->shadow_maps_offset : 0),
		bytes + (definition->shadow_maps_size ? definition->shadow_maps_offset : 0) + definition->shadow_maps_size);
	return true;
}

