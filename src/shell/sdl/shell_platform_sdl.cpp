// shell_platform_sdl: the shell's window system table over SDL 1.2.
//
// Everything the shell asks of the window system goes through here: the
// events (converted field by field into shell_event), the software screen,
// key repeat, the pointer grab and iconifying. The key symbols and modifier
// bits the shell names are checked against SDL's below, so the shell's own
// tables may use them as SDL numbers them.
#include "shell_platform_sdl.h"

#include <cstdlib>

#include <SDL.h>

#include "bitmaps.h"
#include "errors.h"
#include "shell_platform.h"

static_assert(_symbol_backspace == int32_t(SDLK_BACKSPACE) && _symbol_tab == int32_t(SDLK_TAB) && _symbol_clear == int32_t(SDLK_CLEAR));
static_assert(_symbol_return == int32_t(SDLK_RETURN) && _symbol_escape == int32_t(SDLK_ESCAPE) && _symbol_space == int32_t(SDLK_SPACE));
static_assert(_symbol_quote == int32_t(SDLK_QUOTE) && _symbol_asterisk == int32_t(SDLK_ASTERISK) && _symbol_plus == int32_t(SDLK_PLUS));
static_assert(_symbol_comma == int32_t(SDLK_COMMA) && _symbol_minus == int32_t(SDLK_MINUS) && _symbol_period == int32_t(SDLK_PERIOD));
static_assert(_symbol_slash == int32_t(SDLK_SLASH) && _symbol_0 == int32_t(SDLK_0) && _symbol_0 + 9 == int32_t(SDLK_9));
static_assert(_symbol_semicolon == int32_t(SDLK_SEMICOLON) && _symbol_equals == int32_t(SDLK_EQUALS) && _symbol_question == int32_t(SDLK_QUESTION));
static_assert(_symbol_left_bracket == int32_t(SDLK_LEFTBRACKET) && _symbol_backslash == int32_t(SDLK_BACKSLASH));
static_assert(_symbol_right_bracket == int32_t(SDLK_RIGHTBRACKET) && _symbol_backquote == int32_t(SDLK_BACKQUOTE));
static_assert(_symbol_a == int32_t(SDLK_a) && _symbol_a + 25 == int32_t(SDLK_z) && _symbol_delete == int32_t(SDLK_DELETE));
static_assert(_symbol_keypad_0 == int32_t(SDLK_KP0) && _symbol_keypad_0 + 9 == int32_t(SDLK_KP9) && _symbol_keypad_period == int32_t(SDLK_KP_PERIOD));
static_assert(_symbol_keypad_minus == int32_t(SDLK_KP_MINUS) && _symbol_keypad_plus == int32_t(SDLK_KP_PLUS) && _symbol_keypad_enter == int32_t(SDLK_KP_ENTER));
static_assert(_symbol_up == int32_t(SDLK_UP) && _symbol_down == int32_t(SDLK_DOWN) && _symbol_right == int32_t(SDLK_RIGHT) && _symbol_left == int32_t(SDLK_LEFT));
static_assert(_symbol_home == int32_t(SDLK_HOME) && _symbol_end == int32_t(SDLK_END) && _symbol_page_up == int32_t(SDLK_PAGEUP) && _symbol_page_down == int32_t(SDLK_PAGEDOWN));
static_assert(_symbol_f1 == int32_t(SDLK_F1) && _symbol_f1 + 14 == int32_t(SDLK_F15) && _symbol_caps_lock == int32_t(SDLK_CAPSLOCK));
static_assert(_symbol_right_shift == int32_t(SDLK_RSHIFT) && _symbol_left_shift == int32_t(SDLK_LSHIFT));
static_assert(_symbol_right_control == int32_t(SDLK_RCTRL) && _symbol_left_control == int32_t(SDLK_LCTRL));
static_assert(_symbol_right_alt == int32_t(SDLK_RALT) && _symbol_left_alt == int32_t(SDLK_LALT));
static_assert(_symbol_left_super == int32_t(SDLK_LSUPER) && _symbol_right_super == int32_t(SDLK_RSUPER) && _symbol_help == int32_t(SDLK_HELP));
static_assert(NUMBER_OF_KEY_SYMBOLS == int32_t(SDLK_LAST));
static_assert(_shell_modifier_left_shift == uint32_t(KMOD_LSHIFT) && _shell_modifier_right_shift == uint32_t(KMOD_RSHIFT));
static_assert(_shell_modifier_left_control == uint32_t(KMOD_LCTRL) && _shell_modifier_right_control == uint32_t(KMOD_RCTRL));
static_assert(_shell_modifier_left_alt == uint32_t(KMOD_LALT) && _shell_modifier_right_alt == uint32_t(KMOD_RALT));

#if defined(__SANITIZE_ADDRESS__)
// The window system's libraries keep a few allocations until exit on
// purpose (the session bus connection of the video driver).
extern "C" const char *__lsan_default_suppressions(void)
{
	return "leak:libdbus-1.so\n";
}
#endif

namespace
{

struct sdl_platform_globals
{
	bool video_started;
	SDL_Surface *surface;
	bitmap_data *screen; // the record over the surface's pixels while locked
};

sdl_platform_globals sdl_globals;

bool sdl_poll_event(shell_event *event)
{
	SDL_Event sdl_event;
	while (sdl_globals.video_started && SDL_PollEvent(&sdl_event))
	{
		*event = shell_event{};
		switch (sdl_event.type)
		{
		case SDL_KEYDOWN:
		case SDL_KEYUP:
			event->type = sdl_event.type == SDL_KEYDOWN ? _shell_event_key_down : _shell_event_key_up;
			event->symbol = int32_t(sdl_event.key.keysym.sym);
			event->modifiers = uint32_t(sdl_event.key.keysym.mod);
			return true;
		case SDL_MOUSEMOTION:
			event->type = _shell_event_mouse_motion;
			event->x = int16_t(sdl_event.motion.x);
			event->y = int16_t(sdl_event.motion.y);
			return true;
		case SDL_MOUSEBUTTONDOWN:
		case SDL_MOUSEBUTTONUP:
			event->type = sdl_event.type == SDL_MOUSEBUTTONDOWN ? _shell_event_button_down : _shell_event_button_up;
			event->button = int16_t(sdl_event.button.button);
			event->x = int16_t(sdl_event.button.x);
			event->y = int16_t(sdl_event.button.y);
			return true;
		case SDL_QUIT:
			event->type = _shell_event_quit;
			return true;
		default:
			break; // every other event is ignored
		}
	}
	return false;
}

uint32_t sdl_milliseconds(void)
{
	return SDL_GetTicks();
}

void sdl_wait_quantum(void)
{
	SDL_Delay(1);
}

bool sdl_open_window(int16_t width, int16_t height)
{
	if (!sdl_globals.video_started)
	{
		if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
		{
			log_message(VAEL_HERE, "SDL could not start its video: %s", SDL_GetError());
			return false;
		}
		sdl_globals.video_started = true;
		SDL_WM_SetCaption("Vael II: Cinderwraith", "Vael II");
	}
	SDL_Surface *surface = SDL_SetVideoMode(width, height, 32, SDL_SWSURFACE);
	if (!surface)
	{
		log_message(VAEL_HERE, "SDL gave no %dx%d window: %s", width, height, SDL_GetError());
		return false;
	}
	sdl_globals.surface = surface;
	return true;
}

void sdl_close_window(void)
{
	if (!sdl_globals.video_started) return;
	SDL_QuitSubSystem(SDL_INIT_VIDEO);
	sdl_globals.video_started = false;
	sdl_globals.surface = nullptr;
}

bitmap_data *sdl_lock_screen(void)
{
	SDL_Surface *surface = sdl_globals.surface;
	if (!surface || surface->format->BytesPerPixel != 4) return nullptr;
	if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return nullptr;
	if (sdl_globals.screen && sdl_globals.screen->height != surface->h)
	{
		free(sdl_globals.screen);
		sdl_globals.screen = nullptr;
	}
	if (!sdl_globals.screen)
		sdl_globals.screen = static_cast<bitmap_data *>(calloc(1, sizeof_bitmap_record(int16_t(surface->h), 0)));
	if (!sdl_globals.screen) return nullptr;
	initialize_bitmap_data_lite(sdl_globals.screen, surface->pixels, int16_t(surface->w), int16_t(surface->h),
		int16_t(surface->pitch), _32bit_encoding);
	// Drawing walks the rows through the table.
	sdl_globals.screen->flags &= ~_no_row_address_table_flag;
	precalculate_bitmap_row_addresses(sdl_globals.screen);
	return sdl_globals.screen;
}

void sdl_present_screen(void)
{
	SDL_Surface *surface = sdl_globals.surface;
	if (!surface) return;
	if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
	SDL_Flip(surface);
}

void sdl_set_key_repeat(int32_t delay, int32_t interval)
{
	SDL_EnableKeyRepeat(delay, interval);
}

void sdl_set_grab(bool grab)
{
	if (sdl_globals.video_started) SDL_WM_GrabInput(grab ? SDL_GRAB_ON : SDL_GRAB_OFF);
}

void sdl_iconify_window(void)
{
	if (sdl_globals.video_started) SDL_WM_IconifyWindow();
}

} // namespace

void register_sdl_shell_platform(void)
{
	static const shell_platform platform = {
		sdl_poll_event,
		sdl_milliseconds,
		sdl_wait_quantum,
		sdl_open_window,
		sdl_close_window,
		sdl_lock_screen,
		sdl_present_screen,
		sdl_set_key_repeat,
		sdl_set_grab,
		sdl_iconify_window,
	};
	register_shell_platform(&platform);
}
