// sound_registration: the sound subsystem's registration.
#include "sound_registration.h"

#include "ambient_sound.h"
#include "collections.h"
#include "cutscenes.h"
#include "game_sounds.h"
#include "services_sound.h"
#include "shell_hooks.h"
#include "sound_definitions.h"
#include "sound_manager.h"

namespace
{

// Connects the sound code to the layers around it by filling tables of function pointers and
// handing them over. The world's part sets up definition kinds, the marker type and the back end,
// then the service slots and one shapes hook. The shell's part runs that same registration first
// and adds the sound and cutscene hooks, so a program calls one entry point or the other. The
// small adapters in the unnamed namespace sit between the shell's signatures and the sound
// manager: they clamp or narrow values and turn missing preferences into a false result or no
// action.
void shell_fade_out_sound(int32_t ticks)
{
	// Clamped before the cast, because plain narrowing would wrap: 40000 ticks become 32767 here
	// instead of -25536.
	sound_manager_fade_out(int16_t(ticks < INT16_MIN ? INT16_MIN : ticks > INT16_MAX ? INT16_MAX : ticks));
}

// `flags` may be null, which makes the call a plain test for whether preferences exist.
bool shell_sound_preferences_flags(uint32_t *flags)
{
	const sound_preferences_data *preferences = get_sound_preferences();
	if (!preferences) return false;
	if (flags) *flags = preferences->flags;
	return true;
}

// Both pointers must be valid. They are left unwritten when the result is false.
bool shell_read_sound_preferences(int16_t *master_volume, uint32_t *flags)
{
	const sound_preferences_data *preferences = get_sound_preferences();
	if (!preferences) return false;
	*master_volume = preferences->master_volume;
	*flags = preferences->flags;
	return true;
}

void shell_set_master_volume(int16_t master_volume)
{
	sound_preferences_data *preferences = get_sound_preferences();
	if (!preferences) return;
	// The stored volume stays within 0 to 256: 300 is kept as 256 and -5 as 0.
	preferences->master_volume = int16_t(master_volume < 0 ? 0 : master_volume > 256 ? 256 : master_volume);
	update_sound_volume();
}

void shell_set_sound_preferences_flags(uint32_t flags)
{
	// Only the low 16 bits are kept, so 0x10003 is stored as 3.
	if (sound_preferences_data *preferences = get_sound_preferences()) preferences->flags = uint16_t(flags);
}

void shell_play_stereo(int16_t sound_index) { play_stereo_sound(sound_index); }

bool shell_sound_playing(int16_t sound_index) { return sound_index != NONE && sound_is_playing(sound_index); }

bool shell_set_ambient(tag ambient_sound_tag)
{
	ambient_sound_parameters parameters = {};
	// Both 0 and NONE count as no tag. On every false result the global ambient sound is left as
	// it was.
	if (ambient_sound_tag == 0 || ambient_sound_tag == tag(NONE) || !get_ambient_sound_parameters(ambient_sound_tag, &parameters) ||
		parameters.definition_index == NONE)
		return false;
	set_global_ambient_sound_index(parameters.definition_index);
	return true;
}

} // namespace

void register_sound_with_world(const platform_sound_impl *back_end)
{
	register_sound_definition_kinds();
	register_sound_source_marker_type();
	set_sound_back_end(back_end);

	sound_services services = {};
	// The manager fills the table first, so the assignments below win for any slot that both
	// write.
	sound_manager_fill_services(&services);
	services.adjust_ambient_sound_source_volume = fade_ambient_sound_source;
	services.queue_game_sound = game_sounds_queue;
	services.update_game_sounds = game_sounds_update;
	services.initialize_game_sounds = game_sounds_initialize;
	services.initialize_game_sounds_for_new_map = game_sounds_initialize_for_new_map;
	services.dispose_game_sounds_from_old_map = game_sounds_dispose_from_old_map;
	register_sound_services(&services);

	// Changes a copy of the current hooks, so every shapes hook other than sound_definition_index
	// keeps its registered value.
	shapes_hooks shapes = *shapes_get_hooks();
	shapes.sound_definition_index = sound_tag_to_sound_index;
	shapes_set_hooks(&shapes);
}

void fill_shell_sound_hooks(shell_sound_hooks *hooks)
{
	hooks->update_sound_manager = sound_manager_update;
	hooks->adjust_sound_volume = sound_manager_adjust_volume;
	hooks->start_main_menu_music = sound_manager_start_main_menu_music;
	hooks->fade_out_sound = shell_fade_out_sound;
	hooks->get_sound_preferences_flags = shell_sound_preferences_flags;
	hooks->read_sound_preferences = shell_read_sound_preferences;
	hooks->set_master_volume = shell_set_master_volume;
	hooks->set_sound_preferences_flags = shell_set_sound_preferences_flags;
	hooks->stop_main_menu_music = sound_manager_stop_main_menu_music;
	hooks->play_stereo_sound = shell_play_stereo;
	hooks->sound_is_playing = shell_sound_playing;
	hooks->set_global_ambient_sound = shell_set_ambient;
}

void fill_shell_cutscene_hooks(shell_cutscene_hooks *hooks)
{
	hooks->display_cutscene = cutscene_display;
	hooks->found_cutscene = cutscene_found;
	hooks->display_mesh_cutscene = cutscene_display_for_mesh;
}

void register_sound_with_shell(const platform_sound_impl *back_end, void (*set_grab_mode)(bool mode), void (*set_windowed_mode)(bool windowed))
{
	register_sound_with_world(back_end);
	shell_sound_hooks sound = {};
	fill_shell_sound_hooks(&sound);
	register_shell_sound_hooks(&sound);
	shell_cutscene_hooks cutscene = {};
	fill_shell_cutscene_hooks(&cutscene);
	register_shell_cutscene_hooks(&cutscene);
	const cutscene_shell_calls calls = {set_grab_mode, set_windowed_mode};
	set_cutscene_shell_calls(&calls);
}
