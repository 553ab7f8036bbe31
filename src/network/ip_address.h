// ip_address: the text form of a host to connect to.
//
// "name[:port]" or "dotted[:port]": the part after the first colon is a
// decimal port (digits only, at most 65535) that replaces the caller's; a
// text whose first character is not a digit is a host name, looked up
// (its first IPv4 address); otherwise up to four dotted decimal parts of at
// most 255 each, missing trailing parts 0 ("192.168.1" is 192.168.1.0).
// Anything else, a fifth part, a part or port out of range, or a name that
// cannot be found is kNMAddressNotFound; nothing wraps.
#pragma once

#include <cstdint>

#include "uber.h"

// `host` receives the address in host order; `port` is replaced only when
// the text names one.
NMErr parse_ip_address(const char *text, uint32_t *host, uint16_t *port);
// The same without looking names up: a name gives kNMAddressNotValidYet.
NMErr parse_ip_address_no_lookup(const char *text, uint32_t *host, uint16_t *port);
