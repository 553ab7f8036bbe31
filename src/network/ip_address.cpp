// ip_address: splitting, checking and resolving "host[:port]".
#include "ip_address.h"

#include <cstring>

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace
{

// Turns address text into a host number and a port in one pass: the name is cut off at the colon,
// the port digits are read, and the first character then picks look-up or dotted parsing. Both
// public functions share this path and differ in whether a look-up may happen. The caller's host
// and port are written after everything has parsed, so a failure leaves them untouched.
bool is_digit(char c)
{
	return c >= '0' && c <= '9';
}

NMErr parse_address(const char *text, uint32_t *host, uint16_t *port, bool look_up)
{
	if (!text || !host || !port) return kNMAddressNotFound;
	char name[256];
	const char *colon = strchr(text, ':');
	const size_t name_length = colon ? size_t(colon - text) : strlen(text);
	// Leaves room for the zero: at most 255 characters fit.
	if (name_length == 0 || name_length >= sizeof(name)) return kNMAddressNotFound;
	memcpy(name, text, name_length);
	name[name_length] = 0;

	uint32_t new_port = *port;
	if (colon)
	{
		const char *digits = colon + 1;
		if (!*digits) return kNMAddressNotFound;
		uint32_t value = 0;
		for (const char *c = digits; *c; ++c)
		{
			if (!is_digit(*c)) return kNMAddressNotFound;
			value = value * 10 + uint32_t(*c - '0');
			// Checking after each digit keeps the next product below 655,360, so the value cannot
			// wrap however many digits follow.
			if (value > 65535) return kNMAddressNotFound;
		}
		new_port = value;
	}

	uint32_t address = 0;
	if (!is_digit(name[0]))
	{
		if (!look_up) return kNMAddressNotValidYet;
		addrinfo hints = {};
		hints.ai_family = AF_INET;
		hints.ai_socktype = SOCK_STREAM;
		addrinfo *found = nullptr;
		if (getaddrinfo(name, nullptr, &hints, &found) != 0 || !found) return kNMAddressNotFound;
		address = ntohl(reinterpret_cast<const sockaddr_in *>(found->ai_addr)->sin_addr.s_addr);
		freeaddrinfo(found);
	}
	else
	{
		uint32_t parts[4] = {0, 0, 0, 0};
		int part = 0;
		for (const char *c = name; *c; ++c)
		{
			if (*c == '.')
			{
				if (++part > 3) return kNMAddressNotFound;
			}
			else if (is_digit(*c))
			{
				parts[part] = parts[part] * 10 + uint32_t(*c - '0');
				if (parts[part] > 255) return kNMAddressNotFound;
			}
			else
			{
				return kNMAddressNotFound;
			}
		}
		address = (parts[0] << 24) | (parts[1] << 16) | (parts[2] << 8) | parts[3];
	}
	*host = address;
	*port = uint16_t(new_port);
	return kNMNoError;
}

} // namespace

NMErr parse_ip_address(const char *text, uint32_t *host, uint16_t *port)
{
	return parse_address(text, host, port, true);
}

NMErr parse_ip_address_no_lookup(const char *text, uint32_t *host, uint16_t *port)
{
	return parse_address(text, host, port, false);
}
