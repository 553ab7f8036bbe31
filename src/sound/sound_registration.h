// sound_registration: what the sound subsystem gives the layers below it.
//
// register_sound_with_world: one call at start, before initialize_vael, in
// every program that plays a map (vael, vael-headless, the tests that start
// maps), so that every program loads the same sounds and fails a map for
// the same missing one: the three definition kinds, the sound slots of
// services_sound.h, and the shapes' lookup of a sequence's sounds.
// `back_end` is the platform's sound (none: the silent state, where only
// permutations are chosen and subtitles shown).
//
// register_sound_with_shell: the program's one call (src/shell/main.cpp):
// the world's part as above, and the shell's sound and cutscene hooks
// (src/shell/shell_hooks.h). The shell lends the movie player its input
// grab and windowed-mode calls (none: nothing is asked of the screen).
#pragma once

struct platform_sound_impl;
struct shell_cutscene_hooks;
struct shell_sound_hooks;

void register_sound_with_world(const platform_sound_impl *back_end);
void register_sound_with_shell(const platform_sound_impl *back_end, void (*set_grab_mode)(bool mode) = nullptr,
	void (*set_windowed_mode)(bool windowed) = nullptr);
// What register_sound_with_shell gives the shell (every slot).
void fill_shell_sound_hooks(shell_sound_hooks *hooks);
void fill_shell_cutscene_hooks(shell_cutscene_hooks *hooks);
