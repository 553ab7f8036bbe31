// ambient_sound: the map's background sound and its sound sources.
//
// Owns the shared decompression buffer every sound's first load reads its
// packets through (DECOMPRESSION_BUFFER_SIZE bytes, allocated once at
// start), and the passes the sound manager runs for channels 5 to 7 each
// update.
#pragma once

#include <cstdint>

// Once, from initialize_sound_manager: the buffer (Out of Memory when it
// cannot be had).
void initialize_sound_vael(void);
void initialize_sound_vael_for_new_map(void);
void dispose_sound_vael_from_old_map(void);
// The buffer, or none before initialize_sound_vael.
uint8_t *get_sound_decompression_buffer(void);

// The stereo background on channel 7 and the positional loops on 5 and 6.
void update_background_ambient_sound_sources(void);
void update_positional_ambient_sound_sources(int32_t ticks_elapsed);
