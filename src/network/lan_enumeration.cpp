// lan_enumeration: the advertising switch; the look-up itself follows.
#include "lan_enumeration.h"

namespace
{

bool gAdvertisingGames = true;

} // namespace

NMErr tcp_NMBindEnumerationItemToConfig(NMProtocolConfigPriv *, uint32_t)
{
	return kNMNotEnumeratingErr;
}

NMErr tcp_NMStartEnumeration(NMProtocolConfigPriv *, NMEnumerationCallback, void *, bool)
{
	return kNMEnumerationFailedErr;
}

NMErr tcp_NMIdleEnumeration(NMProtocolConfigPriv *)
{
	return kNMNotEnumeratingErr;
}

NMErr tcp_NMEndEnumeration(NMProtocolConfigPriv *)
{
	return kNMNotEnumeratingErr;
}

void tcp_NMStartAdvertising(NMEndpointPriv *)
{
	gAdvertisingGames = true;
}

void tcp_NMStopAdvertising(NMEndpointPriv *)
{
	gAdvertisingGames = false;
}

bool tcp_advertising_games(void)
{
	return gAdvertisingGames;
}
