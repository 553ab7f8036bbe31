// ambient_sound: the decompression buffer and the ambient passes.
#include "ambient_sound.h"

#include "cseries.h"
#include "errors.h"
#include "sound_definitions.h"

namespace
{

struct ambient_sound_globals_data
{
	uint8_t *decompression_buffer; // for the run
};

ambient_sound_globals_data ambient_sound_globals = {};

} // namespace

void initialize_sound_vael(void)
{
	if (ambient_sound_globals.decompression_buffer) return;
	ambient_sound_globals.decompression_buffer = static_cast<uint8_t *>(new_pointer(DECOMPRESSION_BUFFER_SIZE));
	if (!ambient_sound_globals.decompression_buffer)
	{
		error_message(_error_out_of_memory, VAEL_HERE, "couldn't allocate #%d bytes for decompression buffer", int(DECOMPRESSION_BUFFER_SIZE));
	}
}

void initialize_sound_vael_for_new_map(void)
{
}

void dispose_sound_vael_from_old_map(void)
{
}

uint8_t *get_sound_decompression_buffer(void)
{
	return ambient_sound_globals.decompression_buffer;
}

void update_background_ambient_sound_sources(void)
{
}

void update_positional_ambient_sound_sources(int32_t)
{
}
