// sound_registration: what the sound subsystem gives the layers below it.
//
// One call at start, before initialize_vael, in every program that plays a
// map (vael, vael-headless, the tests that start maps), so that every
// program loads the same sounds and fails a map for the same missing one:
// the three definition kinds, the sound slots of services_sound.h, and the
// shapes' lookup of a sequence's sounds. `back_end` is the platform's sound
// (none: the silent state, where only permutations are chosen and
// subtitles shown).
#pragma once

struct platform_sound_impl;

void register_sound_with_world(const platform_sound_impl *back_end);
