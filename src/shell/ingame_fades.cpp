// ingame_fades: see ingame_fades.h. The wash is a post-rasterization effect
// of priority 2: above the console and the interface's effects, below the
// overhead map.
#include "ingame_fades.h"

#include "drawing.h"
#include "rasterize_scene.h"
#include "render.h"

namespace
{

constexpr int32_t INGAME_FADE_EFFECT_PRIORITY = 2;

struct ingame_fades_globals_data
{
	ingame_fade_state fade;
	bool registered;
};

ingame_fades_globals_data ingame_fades_globals;

void rasterize_ingame_fades(view_data *view)
{
	// Nothing is drawn when the view has no screen or no fade is active, so transparency is read
	// only after it has been set.
	uint16_t transparency;
	if (!view || !view->screen || !ingame_fade_transparency(&transparency)) return;
	const rectangle2d whole = {0, 0, view->screen->height, view->screen->width};
	fill_rectangle_clipped(view->screen, &ingame_fades_globals.fade.color, &whole, nullptr, transparency, nullptr);
}

} // namespace

void shell_initialize_ingame_fades(void)
{
	// The effect outlives a single game, so a second call must not register it again.
	if (ingame_fades_globals.registered) return;
	register_postrasterization_effect(INGAME_FADE_EFFECT_PRIORITY, rasterize_ingame_fades);
	ingame_fades_globals.registered = true;
}

void shell_initialize_ingame_fades_for_new_game(void)
{
	// A zero in either field makes ingame_fade_transparency return false; the old colour may stay,
	// since each new fade sets its own.
	ingame_fades_globals.fade.timer = 0;
	ingame_fades_globals.fade.duration = 0;
}

void shell_update_ingame_fades(void)
{
	ingame_fade_state &fade = ingame_fades_globals.fade;
	// Both signs step toward zero, but a negative timer stops at -1, where the wash is still
	// drawn, while a positive one reaches 0 and the wash ends.
	if (fade.timer < -1) ++fade.timer;
	else if (fade.timer > 0) --fade.timer;
}

void shell_set_ingame_fade(const rgb_color *color, int16_t duration, int16_t starting_duration)
{
	ingame_fade_state &fade = ingame_fades_globals.fade;
	fade.color = color ? *color : rgb_color{0, 0, 0, 0};
	fade.duration = duration;
	const int32_t d = duration, s = starting_duration;
	// The start is held within the duration's own sign: for 30, a start of 0 becomes 1 and 50
	// becomes 30; for -30, -50 becomes -30 and 10 becomes -1.
	if (d > 0) fade.timer = s < 1 ? 1 : (s < d ? s : d);
	else if (d == 0) fade.timer = 0;
	else fade.timer = s < d ? d : (s < 0 ? s : -1);
}

const ingame_fade_state *get_ingame_fade(void)
{
	return &ingame_fades_globals.fade;
}

bool ingame_fade_transparency(uint16_t *transparency)
{
	const ingame_fade_state &fade = ingame_fades_globals.fade;
	if (fade.timer == 0 || fade.duration == 0) return false;
	// f = timer / D toward the colour, (D - timer) / D from it.
	const int64_t numerator = fade.duration > 0 ? fade.timer : int64_t(fade.duration) - fade.timer;
	// With duration -30, timer -30 gives 0 (opaque) and timer -1 gives -29 * 65535 / -30 = 63350.
	int64_t value = numerator * 65535 / fade.duration;
	if (value < 0) value = 0;
	if (value > 65535) value = 65535;
	*transparency = uint16_t(value);
	return true;
}
