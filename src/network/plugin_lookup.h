// plugin_lookup: asks the plugin web service where a missing plugin can be
// downloaded.
//
// The HTTP client library is loaded at run time, once a run: without it the
// lookup is off after one warning. A lookup posts the plugin's name, its
// author's address and its checksum (unsigned decimal) to "poweruser.txt"
// [Net.PluginLookup] WebUrl and takes the reply's first line when it is an
// "http://" or "https://" address without a blank or control character.
// At most 64 KB of reply are received (a longer reply is refused) and 1023
// characters kept; the transfer gives up after 5 s to connect, 20 s in all.
#pragma once

#include <cstddef>
#include <cstdint>

enum
{
	PLUGIN_LOOKUP_MAXIMUM_REPLY = 65536,
	PLUGIN_LOOKUP_MAXIMUM_URL_LENGTH = 1023,
	PLUGIN_LOOKUP_CONNECT_SECONDS = 5,
	PLUGIN_LOOKUP_TOTAL_SECONDS = 20
};

// The library's entry points, in the order they are resolved.
struct libcurl
{
	int (*global_init)(long flags);
	void (*global_cleanup)(void);
	void *(*easy_init)(void);
	int (*easy_setopt)(void *handle, int option, ...);
	int (*easy_perform)(void *handle);
	void (*easy_cleanup)(void *handle);
	int (*formadd)(void **first, void **last, ...);
	void (*formfree)(void *form);
};

bool init_libcurl(libcurl *curl);
bool lookup_plugin(const char *plugin_name, const char *plugin_url, uint32_t checksum, char *url, size_t url_length);
// Opens the address in the desktop's browser (no shell; the child is reaped).
void go_to_url(const char *url);

// For tests: the library names tried (none: the built-in four) and a new
// run's first lookup (the setting and the library read again).
void set_libcurl_library_names(const char *const *names, int count);
void reset_plugin_lookup(void);
// For tests: the transfer's time limits (0: the built-in 5 s and 20 s).
void set_plugin_lookup_time_limits(long connect_seconds, long total_seconds);
