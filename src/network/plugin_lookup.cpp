// plugin_lookup: the run-time loaded HTTP client and the lookup's reply rules.
#include "plugin_lookup.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

// Has to stand before the curl header, where it silences the deprecation warnings for the form
// functions used below.
#define CURL_DISABLE_DEPRECATION 1
#include <curl/curl.h>

#include "errors.h"
#include "preferences.h"
#include "text_format.h"

namespace
{

// Tried in this order by init_libcurl; the first that loads is used.
const char *const default_library_names[] = {"libcurl.so", "libcurl.so.4", "libcurl-gnutls.so.4", "libcurl.so.3"};
// The order must match the function pointers in libcurl, because init_libcurl copies the addresses
// over that struct as one block. The assertion below checks only the total size, not the order.
const char *const symbol_names[] = {"curl_global_init", "curl_global_cleanup", "curl_easy_init", "curl_easy_setopt",
	"curl_easy_perform", "curl_easy_cleanup", "curl_formadd", "curl_formfree"};
static_assert(sizeof(symbol_names) / sizeof(symbol_names[0]) * sizeof(void *) == sizeof(libcurl));

struct plugin_lookup_globals
{
	bool initialized;
	bool curl_functions_available;
	libcurl curl_functions;
	const char *web_url;
	const char *const *library_names;
	int library_name_count;
	long connect_seconds, total_seconds;
} lookup_globals = {false, false, {}, nullptr, default_library_names, 4, PLUGIN_LOOKUP_CONNECT_SECONDS, PLUGIN_LOOKUP_TOTAL_SECONDS};

struct memory_struct
{
	std::string memory;
	bool too_long;
};

// libcurl calls this for each piece of the reply. Returning anything but the size of the piece
// makes it abort the transfer.
size_t libcurl_write_callback(char *ptr, size_t size, size_t nmemb, void *data)
{
	memory_struct *reply = static_cast<memory_struct *>(data);
	const size_t bytes = size * nmemb;
	// The stored reply never exceeds the maximum, so the subtraction cannot wrap. With 100 bytes
	// of room left, a piece of 101 is refused whole.
	if (bytes > PLUGIN_LOOKUP_MAXIMUM_REPLY - reply->memory.size())
	{
		// Tells lookup_plugin to reject the part already stored, which might otherwise read as a
		// complete address.
		reply->too_long = true;
		return 0; // stops the transfer
	}
	reply->memory.append(ptr, bytes);
	return bytes;
}

// The reply's first line, when it is one address and nothing else.
bool accept_reply(const std::string &reply, char *url, size_t url_length)
{
	// Without a line end the search gives npos, and substr then takes the whole reply.
	const std::string line = reply.substr(0, reply.find_first_of("\r\n"));
	if (line.empty() || line.compare(0, 9, "Not found") == 0) return false;
	if (line.compare(0, 7, "http://") != 0 && line.compare(0, 8, "https://") != 0) return false;
	// Refuses spaces, control characters and DEL. The unsigned cast keeps bytes from 0x80 up from
	// comparing as negative and being refused as well.
	for (const char c : line)
		if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return false;
	// Without a buffer the caller learns only whether an address was found.
	if (!url || url_length == 0) return true;
	// One byte is kept for the terminator: a 64-byte buffer takes at most 63 characters. The test
	// above rules out a length of 0, for which url_length - 1 would wrap.
	const size_t kept = std::min({line.size(), size_t(PLUGIN_LOOKUP_MAXIMUM_URL_LENGTH), url_length - 1});
	memcpy(url, line.data(), kept);
	url[kept] = 0;
	return true;
}

// Marks itself done first, so a missing library is not searched for at every lookup, only again
// after reset_plugin_lookup.
void first_lookup(void)
{
	lookup_globals.initialized = true;
	inifile_readsec(&poweruser_net_plugin_lookup_section);
	lookup_globals.web_url = poweruser_net_plugin_lookup.web_url ? poweruser_net_plugin_lookup.web_url : poweruser_default_plugin_lookup_url;
	if (strcmp(lookup_globals.web_url, poweruser_default_plugin_lookup_url) != 0)
		log_message(VAEL_HERE, "Using Plugin Lookup URL = %s", lookup_globals.web_url);
	lookup_globals.curl_functions_available = init_libcurl(&lookup_globals.curl_functions);
}

} // namespace

bool init_libcurl(libcurl *curl)
{
	void *library = nullptr;
	// RTLD_NOW resolves the library's symbols while loading, so an unusable library fails here and
	// the next name is tried.
	for (int i = 0; i < lookup_globals.library_name_count && !library; ++i) library = dlopen(lookup_globals.library_names[i], RTLD_NOW);
	if (!library)
	{
		log_message(VAEL_HERE, "WARNING: CURL library not found. Plugin lookup disabled.");
		return false;
	}
	// The library stays loaded for the run.
	void *entries[sizeof(symbol_names) / sizeof(symbol_names[0])];
	// All entries are gathered before the copy, so a missing symbol leaves the caller's struct
	// untouched.
	for (size_t i = 0; i < sizeof(entries) / sizeof(entries[0]); ++i)
	{
		entries[i] = dlsym(library, symbol_names[i]);
		if (!entries[i]) return false;
	}
	memcpy(curl, entries, sizeof(*curl));
	return true;
}

// Posts the plugin's name, address and checksum as a form and waits for the reply, so the caller
// is blocked for up to the total time limit. True only when accept_reply finds an address.
bool lookup_plugin(const char *plugin_name, const char *plugin_url, uint32_t checksum, char *url, size_t url_length)
{
	if (!lookup_globals.initialized) first_lookup();
	if (!lookup_globals.curl_functions_available) return false;
	const libcurl &curl = lookup_globals.curl_functions;
	// From here on, a lookup that finds nothing leaves an empty string in url.
	if (url && url_length) url[0] = 0;

	curl.global_init(3L); // every feature
	void *form = nullptr, *last = nullptr;
	char checksum_text[16];
	// Decimal and unsigned: the largest checksum, 4294967295, has ten digits and fits.
	snprintf(checksum_text, sizeof(checksum_text), "%u", unsigned(checksum));
	// The COPY options make libcurl duplicate the strings, so they need not outlive the call.
	// CURLFORM_END must close each argument list.
	curl.formadd(&form, &last, CURLFORM_COPYNAME, "plugin_name", CURLFORM_COPYCONTENTS, plugin_name ? plugin_name : "", CURLFORM_END);
	curl.formadd(&form, &last, CURLFORM_COPYNAME, "plugin_url", CURLFORM_COPYCONTENTS, plugin_url ? plugin_url : "", CURLFORM_END);
	curl.formadd(&form, &last, CURLFORM_COPYNAME, "plugin_checksum", CURLFORM_COPYCONTENTS, checksum_text, CURLFORM_END);

	memory_struct reply = {};
	bool found = false;
	if (void *handle = curl.easy_init())
	{
		curl.easy_setopt(handle, CURLOPT_USERAGENT, "libcurl-agent/vael2 (Build 402)");
		curl.easy_setopt(handle, CURLOPT_URL, lookup_globals.web_url);
		// The handle only refers to the form, which therefore has to stay until the transfer is
		// over and is freed after the handle.
		curl.easy_setopt(handle, CURLOPT_HTTPPOST, form);
		curl.easy_setopt(handle, CURLOPT_WRITEFUNCTION, libcurl_write_callback);
		curl.easy_setopt(handle, CURLOPT_WRITEDATA, &reply);
		curl.easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, lookup_globals.connect_seconds);
		curl.easy_setopt(handle, CURLOPT_TIMEOUT, lookup_globals.total_seconds);
		// Time-outs by signal are unsafe in a program with threads.
		curl.easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
		// The outcome is read from the reply text: if nothing arrived, accept_reply refuses the
		// empty string.
		curl.easy_perform(handle);
		curl.easy_cleanup(handle);
		found = !reply.too_long && accept_reply(reply.memory, url, url_length);
	}
	curl.formfree(form);
	curl.global_cleanup();
	return found;
}

void go_to_url(const char *url)
{
	open_web_address(url);
}

// Null restores the four default names. The array is not copied and must stay valid. The names
// count only when the library is next loaded, at the first lookup or after reset_plugin_lookup.
void set_libcurl_library_names(const char *const *names, int count)
{
	lookup_globals.library_names = names ? names : default_library_names;
	lookup_globals.library_name_count = names ? count : 4;
}

// Zero or less selects the default limit. Each lookup reads the limits afresh, so a change applies
// from the next one.
void set_plugin_lookup_time_limits(long connect_seconds, long total_seconds)
{
	lookup_globals.connect_seconds = connect_seconds > 0 ? connect_seconds : long(PLUGIN_LOOKUP_CONNECT_SECONDS);
	lookup_globals.total_seconds = total_seconds > 0 ? total_seconds : long(PLUGIN_LOOKUP_TOTAL_SECONDS);
}

// The next lookup reads the preferences and loads the library again. Library names and time limits
// set above are kept.
void reset_plugin_lookup(void)
{
	lookup_globals.initialized = false;
	lookup_globals.curl_functions_available = false;
	lookup_globals.web_url = nullptr;
}
