// services_shell: headless defaults until the shell registers.
#include "services_shell.h"

#include <cstdarg>
#include <cstdio>

#include "errors.h"

#include "lockstep.h"

static void default_console_line(bool, const char *text)
{
	log_message(VAEL_HERE, "console: %s", text);
}

static void default_set_console_error(int16_t) {}

static shell_services shell_services_globals = {
	default_console_line,
	default_set_console_error,
};

void register_shell_services(const shell_services *services)
{
	shell_services &table = shell_services_globals;
	if (services->console_line) table.console_line = services->console_line;
	if (services->set_console_error) table.set_console_error = services->set_console_error;
}

void cprintf(bool replace, const char *format, ...)
{
	if (!format) return;
	char text[1025];
	va_list arguments;
	va_start(arguments, format);
	vsnprintf(text, sizeof(text), format, arguments);
	va_end(arguments);
	shell_services_globals.console_line(replace, text);
}

void set_console_error(int16_t error)
{
	shell_services_globals.set_console_error(error);
}
