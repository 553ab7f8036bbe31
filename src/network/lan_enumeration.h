// lan_enumeration: finding games on the local network, and answering.
//
// The looking side (a configuration between tcp_NMStartEnumeration and
// tcp_NMEndEnumeration) broadcasts a 512-byte request to the game's port
// every half second and keeps the hosts that answered; the answering side is
// the datagram socket of every listening mode-3 endpoint, which answers while
// the module's advertising switch is on.
#pragma once

#include <cstdint>

#include "tcp_module.h"

NMErr tcp_NMBindEnumerationItemToConfig(NMProtocolConfigPriv *config, uint32_t item_id);
NMErr tcp_NMStartEnumeration(NMProtocolConfigPriv *config, NMEnumerationCallback callback, void *context, bool active);
NMErr tcp_NMIdleEnumeration(NMProtocolConfigPriv *config);
NMErr tcp_NMEndEnumeration(NMProtocolConfigPriv *config);
void tcp_NMStartAdvertising(NMEndpointPriv *endpoint);
void tcp_NMStopAdvertising(NMEndpointPriv *endpoint);
bool tcp_advertising_games(void);
