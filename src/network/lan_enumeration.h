// lan_enumeration: finding games on the local network, and answering.
//
// The looking side (a configuration between tcp_NMStartEnumeration and
// tcp_NMEndEnumeration) broadcasts a 512-byte request to 255.255.255.255 on
// the game's port at once and then every half second, keeps the hosts that
// answered (reporting each new one with kNMEnumAdd) and reports a host
// silent for more than 2 s with kNMEnumDelete. The answering side is every
// endpoint's datagram socket (in practice the listener's, bound to the
// game's port): a waiting request is consumed and, while the module's
// advertising switch is on, answered with the game's identifier and name.
//
// Request: FA FB FC FD repeated 128 times (the one datagram in machine
// order). Reply, 56 bytes, big-endian:
//   0 responseCode 0xAFBFCFDF   4 gameID   8 version   12 host   16 port
//   18 pad   20 name[32] (zero-ended)   52 customEnumDataLen (0)
// The looker replaces host and port by the datagram's source; replies under
// 56 bytes or for another game identifier are dropped; at most 10 replies
// are taken per idle.
#pragma once

#include <cstdint>

#include "tcp_module.h"

enum
{
	kQuerySize = 512,
	kEnumerationResponseSize = 56,
	TICKS_BETWEEN_ENUMERATION_REQUESTS = 500,
	TICKS_BEFORE_GAME_DROPPED = 2000
};

constexpr uint32_t kQueryFlag = 0xFDFCFBFAu;
constexpr uint32_t kReplyFlag = 0xAFBFCFDFu;

NMErr tcp_NMBindEnumerationItemToConfig(NMProtocolConfigPriv *config, uint32_t item_id);
NMErr tcp_NMStartEnumeration(NMProtocolConfigPriv *config, NMEnumerationCallback callback, void *context, bool active);
NMErr tcp_NMIdleEnumeration(NMProtocolConfigPriv *config);
NMErr tcp_NMEndEnumeration(NMProtocolConfigPriv *config);
void tcp_NMStartAdvertising(NMEndpointPriv *endpoint);
void tcp_NMStopAdvertising(NMEndpointPriv *endpoint);
bool tcp_advertising_games(void);

// The datagrams.
int32_t build_ip_enumeration_request_packet(uint8_t *buffer);
bool is_ip_request_packet(const uint8_t *buffer, int32_t length);
// Writes the reply in machine order; returns 56 plus the custom length.
int32_t build_ip_enumeration_response_packet(uint8_t *buffer, uint32_t game_id, uint32_t version, uint32_t host, uint16_t port,
	const char *name, uint32_t custom_length, const void *custom_data);
void byteswap_ip_enumeration_packet(uint8_t *buffer);
// The custom data after the 56 bytes of a reply in machine order of
// `length` bytes; nullptr when there are none or they do not fit.
const uint8_t *extract_enumeration_data_from_ip_response(const uint8_t *buffer, int32_t length, uint32_t *custom_length);
// Parses a reply as received (network order, `length` bytes) from
// `source_host`:`source_port` (host order) into a game; false when it is
// not a reply of at least 56 bytes.
bool parse_ip_enumeration_reply(uint8_t *buffer, int32_t length, uint32_t source_host, uint16_t source_port, uint32_t *game_id, available_game_data *game);

// The answering side: the TCP/IP module's look-up responder.
bool lan_answer_lookup_request(NMEndpointPriv *endpoint, int datagram_socket);
