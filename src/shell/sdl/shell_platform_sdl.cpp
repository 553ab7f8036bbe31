// shell_platform_sdl: the shell's window system table over SDL 1.2.
//
// Everything the shell asks of the window system goes through here: the
// events (converted field by field into shell_event), the software screen,
// key repeat, the pointer grab and iconifying. The key symbols and modifier
// bits the shell names are checked against SDL's below, so the shell's own
// tables may use them as SDL numbers them.
#include "shell_platform_sdl.h"

#include <cstdlib>

#include <cstdio>
#include <cstring>

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "cseries.h"
#include "errors.h"
#include "shell_platform.h"

enum
{
	ICON_PIXELS = 128 * 128
};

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
// purpose (the video layer's state, the session bus connection of its driver).
extern "C" const char *__lsan_default_suppressions(void)
{
	return "leak:libdbus-1.so\nleak:libSDL2-2.0.so\n";
}
#endif

namespace
{

struct sdl_platform_globals
{
	bool video_started;
	SDL_Surface *surface;
	SDL_Surface *icon;
	bool locked;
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

void sdl_wait_quantum(void)
{
	SDL_Delay(1);
}

bool sdl_start_video(char *error, size_t error_size)
{
	if (sdl_globals.video_started) return true;
	unsetenv("SDL_VIDEO_WINDOW_POS");
	setenv("SDL_VIDEO_CENTERED", "1", 1);
	// The software screen is shown by copying its surface to the window; the
	// video layer need not bring up a hardware renderer (and its threads) for it.
	setenv("SDL_FRAMEBUFFER_ACCELERATION", "0", 0);
	if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_NOPARACHUTE) != 0)
	{
		snprintf(error, error_size, "%s", SDL_GetError());
		return false;
	}
	sdl_globals.video_started = true;
	return true;
}

int32_t sdl_list_modes(bool opengl, int16_t *widths, int16_t *heights, int32_t maximum)
{
	SDL_Rect **modes = SDL_ListModes(nullptr, SDL_FULLSCREEN | (opengl ? SDL_OPENGL : 0));
	if (!modes) return _mode_list_none;
	if (modes == reinterpret_cast<SDL_Rect **>(-1)) return _mode_list_any_size;
	int32_t count = 0;
	for (; modes[count] && count < maximum; ++count)
	{
		widths[count] = int16_t(modes[count]->w);
		heights[count] = int16_t(modes[count]->h);
	}
	return count;
}

// The window manager's properties: the desktop file the program was started
// from, and the icon as 128, 128 and then one ARGB value a pixel (format 32
// is an array of long on the client side, one value in each).
void set_x11_window_properties(const uint8_t *icon, int width, int height)
{
	SDL_SysWMinfo info;
	SDL_VERSION(&info.version);
	if (SDL_GetWMInfo(&info) <= 0 || info.subsystem != SDL_SYSWM_X11) return;
	Display *display = info.info.x11.display;
	// The window manager's window where the video layer names one, else the window itself.
	const Window window = info.info.x11.wmwindow ? info.info.x11.wmwindow : info.info.x11.window;
	if (!display || !window) return;
	if (info.info.x11.lock_func) info.info.x11.lock_func();
	if (const char *desktop_file = getenv("GIO_LAUNCHED_DESKTOP_FILE"))
	{
		const Atom atom = XInternAtom(display, "_NET_WM_DESKTOP_FILE", False);
		if (atom != None)
			XChangeProperty(display, window, atom, XA_STRING, 8, PropModeReplace,
				reinterpret_cast<const unsigned char *>(desktop_file), int(strlen(desktop_file) + 1));
	}
	const Atom icon_atom = XInternAtom(display, "_NET_WM_ICON", False);
	if (icon_atom != None && icon)
	{
		static long values[2 + ICON_PIXELS];
		values[0] = 128;
		values[1] = 128;
		for (int i = 0; i < ICON_PIXELS; ++i)
		{
			const uint8_t *pixel = icon + 4 * i;
			values[2 + i] = long(uint32_t(pixel[3]) << 24 | uint32_t(pixel[0]) << 16 | uint32_t(pixel[1]) << 8 | pixel[2]);
		}
		XChangeProperty(display, window, icon_atom, XA_CARDINAL, 32, PropModeReplace,
			reinterpret_cast<const unsigned char *>(values), 2 + ICON_PIXELS);
	}
	// The video layer centres a window only when it creates it: a window
	// that changed size is moved back to the middle of the screen.
	const int screen_width = DisplayWidth(display, DefaultScreen(display));
	const int screen_height = DisplayHeight(display, DefaultScreen(display));
	XMoveWindow(display, window, (screen_width - width) / 2 > 0 ? (screen_width - width) / 2 : 0,
		(screen_height - height) / 2 > 0 ? (screen_height - height) / 2 : 0);
	XFlush(display);
	if (info.info.x11.unlock_func) info.info.x11.unlock_func();
}

bool sdl_create_window(int16_t width, int16_t height, int16_t bit_depth, uint32_t flags, const uint8_t *icon, bool grab)
{
	if (!sdl_globals.video_started) return false;
	if (icon && !sdl_globals.icon)
	{
		sdl_globals.icon = SDL_CreateRGBSurface(SDL_SWSURFACE, 128, 128, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000u);
		if (sdl_globals.icon)
		{
			SDL_LockSurface(sdl_globals.icon);
			for (int row = 0; row < 128; ++row)
				memcpy(static_cast<uint8_t *>(sdl_globals.icon->pixels) + row * sdl_globals.icon->pitch, icon + row * 512, 512);
			SDL_UnlockSurface(sdl_globals.icon);
		}
	}
	if (sdl_globals.icon) SDL_WM_SetIcon(sdl_globals.icon, nullptr);
	Uint32 sdl_flags = SDL_SWSURFACE;
	if (flags & _window_fullscreen_flag) sdl_flags |= SDL_FULLSCREEN;
	if (flags & _window_opengl_flag) sdl_flags |= SDL_OPENGL;
	SDL_Surface *surface = SDL_SetVideoMode(width, height, bit_depth, sdl_flags);
	// A window asked twice settles at its size on some window managers.
	if (surface && !(flags & _window_fullscreen_flag)) surface = SDL_SetVideoMode(width, height, bit_depth, sdl_flags);
	sdl_globals.surface = surface;
	if (!surface) return false;
	SDL_WM_GrabInput((flags & _window_fullscreen_flag) || grab ? SDL_GRAB_ON : SDL_GRAB_OFF);
	SDL_WM_SetCaption("Vael II: Cinderwraith", nullptr);
	set_x11_window_properties(icon, width, height);
	return true;
}

bool sdl_is_fullscreen(void)
{
	return sdl_globals.surface && (sdl_globals.surface->flags & SDL_FULLSCREEN);
}

bool sdl_toggle_fullscreen(void)
{
	if (sdl_globals.surface) SDL_WM_ToggleFullScreen(sdl_globals.surface);
	return sdl_is_fullscreen();
}

// Leaves full screen. The video system is left to the process's end: its
// shutdown unloads the drivers' libraries, whose exit-time allocations then
// read as leaks, and the window closes with the process all the same.
void sdl_stop_video(void)
{
	if (!sdl_globals.video_started) return;
	if (sdl_is_fullscreen()) SDL_WM_ToggleFullScreen(sdl_globals.surface);
}

const char *sdl_last_error(void)
{
	return SDL_GetError();
}

void *sdl_lock_screen(int32_t *bytes_per_row)
{
	SDL_Surface *surface = sdl_globals.surface;
	if (!surface || surface->format->BytesPerPixel != 4) return nullptr;
	if (!sdl_globals.locked && SDL_MUSTLOCK(surface))
	{
		if (SDL_LockSurface(surface) != 0) return nullptr;
		sdl_globals.locked = true;
	}
	*bytes_per_row = surface->pitch;
	return surface->pixels;
}

void sdl_unlock_screen(void)
{
	if (sdl_globals.locked && sdl_globals.surface) SDL_UnlockSurface(sdl_globals.surface);
	sdl_globals.locked = false;
}

void sdl_present_screen(void)
{
	if (!sdl_globals.surface) return;
	sdl_unlock_screen();
	SDL_Flip(sdl_globals.surface);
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

void sdl_show_cursor(bool visible)
{
	SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE);
}

} // namespace

void register_sdl_shell_platform(void)
{
	set_cursor_visibility_proc(sdl_show_cursor);
	static const shell_platform platform = {
		sdl_poll_event,
		machine_tick_count,
		sdl_wait_quantum,
		sdl_start_video,
		sdl_list_modes,
		sdl_create_window,
		sdl_toggle_fullscreen,
		sdl_is_fullscreen,
		sdl_stop_video,
		sdl_last_error,
		sdl_lock_screen,
		sdl_unlock_screen,
		sdl_present_screen,
		sdl_set_key_repeat,
		sdl_set_grab,
		sdl_iconify_window,
	};
	register_shell_platform(&platform);
}
