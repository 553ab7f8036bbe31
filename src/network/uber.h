// uber: the network-module manager, the one door to the network.
//
// The game, the network-game library and the lobby client never hold a
// socket: they hold an Endpoint (one connection or one listener) and a
// ProtocolConfig (one configured protocol), call the operations whose names
// begin with Protocol, and learn of everything that happens on an endpoint
// through their callback, called with an event code. The operations go to a
// module's table of 25 procedures (get_net_proc); exactly one module exists,
// the TCP/IP module of type 'Inet' (tcp_module.h).
//
// Results: 0 for success, a negative code otherwise (the manager's codes
// below, or the module's, passed on unchanged). Unlike the rest of the
// program.
//
// Endpoint records. A small cache of zeroed records (8) is refilled by the
// synchronous idle that starts most operations (uber_idle_synchronous); the
// accept path takes its record from the cache, and a record whose close has
// completed goes back to the cache, or onto the doomed list (8) to be freed
// at the next synchronous idle, or is freed at once when both are full.
// Callbacks may therefore close endpoints and accept connections without
// the manager allocating. After kNMCloseComplete an endpoint is no longer
// listed: every operation on it fails with errParamErr, and its owner must
// forget it (the record may already serve another connection). Whether an
// endpoint is live is a list-membership test by pointer (valid_endpoint),
// never a read of a cleaned-up record.
//
// Main thread only: events are delivered synchronously from inside
// ProtocolOpenEndpoint, ProtocolIdle, ProtocolAcceptConnection and
// ProtocolCloseEndpoint.
#pragma once

#include <cstdint>

#include "cseries.h"

typedef int32_t NMErr;
typedef uint32_t NMType;
typedef uint32_t NMUInt32;

struct NMEndpointPriv;
struct NMProtocolConfigPriv;
struct Endpoint;
struct NMEnumerationItem;

// ---------------------------------------------------------------- codes

enum : NMErr
{
	kNMNoError = 0,

	errNoMemory = -108,
	errBadPacketDefinition = -1000,
	errBadShortAlignment = -1001,
	errBadLongAlignment = -1002,
	errBadPacketDefinitionSize = -1003,
	errBadVersion = -1004,
	errParamErr = -1005,
	errNoMoreNetModules = -1006,
	errModuleNotFound = -1007,
	errBadConfig = -1008,
	errFunctionNotBound = -1009,
	errNoMem = -1010,

	kNMOpenEndpointFailedErr = -5000,
	kNMOutOfMemoryErr = -4999,
	kNMParameterErr = -4998,
	kNMTimeoutErr = -4997,
	kNMInvalidConfigErr = -4996,
	kNMNewerVersionErr = -4995,
	kNMOpenFailedErr = -4994,
	kNMAcceptFailedErr = -4993,
	kNMConfigStringTooSmallErr = -4992,
	kNMResourceErr = -4991,
	kNMAlreadyEnumeratingErr = -4990,
	kNMNotEnumeratingErr = -4989,
	kNMEnumerationFailedErr = -4988,
	kNMNoDataErr = -4987,
	kNMProtocolInitFailedErr = -4985,
	kNMInternalErr = -4984,
	kNMMoreDataErr = -4983,
	kNMUnknownPassThrough = -4982,
	kNMAddressNotFound = -4981,
	kNMAddressNotValidYet = -4980,
	kNMWrongModeErr = -4979,
	kNMBadStateErr = -4978,
	kNMTooMuchDataErr = -4977,
	kNMCantBlockErr = -4976,
	kNMInitFailedErr = -4975,
	kNMFlowErr = -4974,
	kNMProtocolErr = -4793,
	kNMModuleInfoTooSmall = -4792
};

// Events passed to an endpoint's callback.
enum : uint32_t
{
	kNMConnectRequest = 1, // a connection waits on a listener (cookie: the request)
	kNMDatagramData = 2, // the error argument: bytes seen, at most 4
	kNMStreamData = 3, // the same
	kNMFlowClear = 4, // a blocked socket can be written again
	kNMAcceptComplete = 5, // on the new endpoint; cookie: the listener
	kNMHandoffComplete = 6, // on the listener; cookie: the new endpoint
	kNMEndpointDied = 7, // the connection broke: close it
	kNMCloseComplete = 8 // the last event: forget the endpoint
};

// Enumeration callback commands.
enum : uint32_t
{
	kNMEnumAdd = 1,
	kNMEnumDelete = 2,
	kNMEnumClear = 3
};

// ProtocolOpenEndpoint flags.
enum : uint32_t
{
	kOpenNone = 0, // listen
	kOpenActive = 1 // connect
};

// Send flag: repeat until every byte is taken (no caller in the game).
enum : uint32_t
{
	kNMBlocking = 1
};

enum
{
	NUMBER_OF_MODULE_FUNCTIONS = 25,
	MAXIMUM_CACHED_ENDPOINTS = 8,
	MAXIMUM_DOOMED_ENDPOINTS = 8,
	PROTOCOL_NAME_LENGTH = 32
};

constexpr uint32_t PENDPOINT_COOKIE = make_tag("UBER");
constexpr uint32_t DEAD_COOKIE = make_tag(" dab");
constexpr NMType kTCPIPModuleType = make_tag("Inet");
constexpr uint32_t GAME_IDENTIFIER = make_tag("vael");

// The module operation identifiers (get_net_proc).
enum : int16_t
{
	kNMGetModuleInfo = 0,
	kNMOpen,
	kNMClose,
	kNMAcceptConnection,
	kNMRejectConnection,
	kNMIsAlive,
	kNMSetTimeout,
	kNMCreateConfig,
	kNMGetConfigLen,
	kNMGetConfig,
	kNMDeleteConfig,
	kNMIdle,
	kNMFunctionPassThrough,
	kNMInitProtocol,
	kNMShutdownProtocol,
	kNMSendDatagram,
	kNMReceiveDatagram,
	kNMSend,
	kNMReceive,
	kNMBindEnumerationItemToConfig,
	kNMStartEnumeration,
	kNMIdleEnumeration,
	kNMEndEnumeration,
	kNMStopAdvertising,
	kNMStartAdvertising
};
static_assert(kNMStartAdvertising + 1 == NUMBER_OF_MODULE_FUNCTIONS);

// ---------------------------------------------------------------- records

struct NMModuleInfo
{
	uint32_t size; // set by the caller to sizeof(NMModuleInfo)
	NMType type;
	char name[32];
	char copyright[32];
	uint32_t maxPacketSize;
	uint32_t maxEndpoints;
	uint32_t flags;
};

enum : uint32_t
{
	kNMModuleHasStream = 1,
	kNMModuleHasDatagram = 2,
	kNMModuleHasExpedited = 4,
	kNMNoEndpointLimit = 0xffffffffu
};

// One game found by enumeration.
struct NMEnumerationItem
{
	uint32_t id; // the host's IPv4 address, host order
	const char *name;
	uint32_t customEnumDataLen;
	const void *customEnumData;
};

// A caller's view of an endpoint's events.
typedef void (*NMEndpointCallbackFunction)(Endpoint *endpoint, void *context, uint32_t code, NMErr error, void *cookie);
// The module's notifier: the module's endpoint, the notifier's context (the
// manager's Endpoint), code, error, cookie.
typedef void (*NMModuleNotifier)(NMEndpointPriv *module_endpoint, void *context, uint32_t code, NMErr error, void *cookie);
typedef void (*NMEnumerationCallback)(void *context, uint32_t command, const NMEnumerationItem *item);

// The module's procedures, one type per operation identifier.
typedef NMErr (*NMGetModuleInfoProc)(NMModuleInfo *info);
typedef NMErr (*NMOpenProc)(NMProtocolConfigPriv *config, NMModuleNotifier notifier, void *context, NMEndpointPriv **endpoint, bool active);
typedef NMErr (*NMCloseProc)(NMEndpointPriv *endpoint, bool orderly);
typedef NMErr (*NMAcceptConnectionProc)(NMEndpointPriv *listener, void *cookie, NMModuleNotifier notifier, void *context);
typedef NMErr (*NMRejectConnectionProc)(NMEndpointPriv *listener, void *cookie);
typedef bool (*NMIsAliveProc)(NMEndpointPriv *endpoint);
typedef NMErr (*NMSetTimeoutProc)(NMEndpointPriv *endpoint, uint32_t milliseconds);
typedef NMErr (*NMCreateConfigProc)(const char *string, uint32_t game_id, const char *game_name, const void *enum_data, uint32_t enum_data_length, NMProtocolConfigPriv **config);
typedef int16_t (*NMGetConfigLenProc)(NMProtocolConfigPriv *config);
typedef NMErr (*NMGetConfigProc)(NMProtocolConfigPriv *config, char *string, int16_t *length);
typedef NMErr (*NMDeleteConfigProc)(NMProtocolConfigPriv *config);
typedef NMErr (*NMIdleProc)(NMEndpointPriv *endpoint);
typedef NMErr (*NMFunctionPassThroughProc)(NMEndpointPriv *endpoint, uint32_t selector, void *parameter);
typedef NMErr (*NMInitProtocolProc)(void);
typedef NMErr (*NMShutdownProtocolProc)(void);
typedef NMErr (*NMSendDatagramProc)(NMEndpointPriv *endpoint, const void *data, uint32_t size, uint32_t flags);
typedef NMErr (*NMReceiveDatagramProc)(NMEndpointPriv *endpoint, void *data, uint32_t *size, uint32_t *flags);
// The bytes taken (0 to size) or a negative error.
typedef int32_t (*NMSendProc)(NMEndpointPriv *endpoint, const void *data, uint32_t size, uint32_t flags);
typedef NMErr (*NMReceiveProc)(NMEndpointPriv *endpoint, void *data, uint32_t *size, uint32_t *flags);
typedef NMErr (*NMBindEnumerationItemToConfigProc)(NMProtocolConfigPriv *config, uint32_t item_id);
typedef NMErr (*NMStartEnumerationProc)(NMProtocolConfigPriv *config, NMEnumerationCallback callback, void *context, bool active);
typedef NMErr (*NMIdleEnumerationProc)(NMProtocolConfigPriv *config);
typedef NMErr (*NMEndEnumerationProc)(NMProtocolConfigPriv *config);
typedef void (*NMStopAdvertisingProc)(NMEndpointPriv *endpoint);
typedef void (*NMStartAdvertisingProc)(NMEndpointPriv *endpoint);

// A module table entry as get_net_proc returns it; cast to the identifier's type.
typedef void (*net_module_proc)(void);

struct protocol_identifier
{
	int32_t version; // 1
	NMType type;
	char name[PROTOCOL_NAME_LENGTH];
};

struct callback_data
{
	NMEndpointCallbackFunction user_callback;
	void *user_context;
};

enum : int16_t
{
	_state_unknown = 0, // open or opening
	_state_closing, // a close has been asked for
	_state_closed // cleaned up
};

struct Endpoint
{
	uint32_t cookie; // PENDPOINT_COOKIE while it belongs to a caller
	NMType type;
	int16_t state;
	Endpoint *parent; // the listener of an accepted endpoint
	callback_data callback;
	NMEndpointPriv *module;

	NMGetModuleInfoProc NMGetModuleInfo;
	NMGetConfigLenProc NMGetConfigLen;
	NMGetConfigProc NMGetConfig;
	NMOpenProc NMOpen;
	NMCloseProc NMClose;
	NMAcceptConnectionProc NMAcceptConnection;
	NMRejectConnectionProc NMRejectConnection;
	NMSendDatagramProc NMSendDatagram;
	NMReceiveDatagramProc NMReceiveDatagram;
	NMSendProc NMSend;
	NMReceiveProc NMReceive;
	NMSetTimeoutProc NMSetTimeout;
	NMIsAliveProc NMIsAlive;
	NMFunctionPassThroughProc NMFunctionPassThrough;
	NMIdleProc NMIdle;
	NMStopAdvertisingProc NMStopAdvertising;
	NMStartAdvertisingProc NMStartAdvertising;

	Endpoint *next; // in its module's list
};

struct ProtocolConfig
{
	NMType type;
	NMProtocolConfigPriv *configuration_data;
	void *NMConfig; // not set

	NMInitProtocolProc NMInitProtocol;
	NMShutdownProtocolProc NMShutdownProtocol;
	NMCreateConfigProc NMCreateConfig;
	NMGetConfigLenProc NMGetConfigLen;
	NMGetConfigProc NMGetConfig;
	NMDeleteConfigProc NMDeleteConfig;
	NMFunctionPassThroughProc NMFunctionPassThrough;
	NMBindEnumerationItemToConfigProc NMBindEnumerationItemToConfig;
	NMStartEnumerationProc NMStartEnumeration;
	NMIdleEnumerationProc NMIdleEnumeration;
	NMEndEnumerationProc NMEndEnumeration;
};

struct loaded_modules_data
{
	NMType type;
	int32_t connection_binded_count; // configurations and endpoints holding it
	int32_t endpoints_instantiated;
	Endpoint *first_loaded_endpoint;
	loaded_modules_data *next;
};

struct module_data
{
	protocol_identifier identifier;
};

// ---------------------------------------------------------------- operations

// Once at start (the shell's InitUber): zeroes the manager, fills the cache,
// builds the protocol table. Returns 1. Later calls start the manager
// afresh (tests only).
int32_t uber_initialize(void);
// Closes every endpoint abortively (at most 10 s per module) and frees the
// module records and the table; the program exits without it.
void EndUber(void);

NMErr GetIndexedProtocol(int16_t index, protocol_identifier *identifier);
NMErr ProtocolInit(NMType type);
NMErr ProtocolShutdown(NMType type);

NMErr ProtocolCreateConfig(NMType type, uint32_t game_id, const char *game_name, const void *enum_data, uint32_t enum_data_length, const char *config_string, ProtocolConfig **config);
NMErr ProtocolDisposeConfig(ProtocolConfig *config);
NMErr ProtocolGetConfigString(ProtocolConfig *config, char *string, int16_t maximum_length);
NMErr ProtocolGetConfigStringLen(ProtocolConfig *config, int16_t *length);

NMErr ProtocolOpenEndpoint(ProtocolConfig *config, NMEndpointCallbackFunction callback, void *context, Endpoint **endpoint, uint32_t flags);
NMErr ProtocolCloseEndpoint(Endpoint *endpoint, bool orderly);
NMErr ProtocolAcceptConnection(Endpoint *listener, void *cookie, NMEndpointCallbackFunction callback, void *context);
NMErr ProtocolRejectConnection(Endpoint *listener, void *cookie);
NMErr ProtocolIdle(Endpoint *endpoint);
// The bytes taken (possibly fewer than size, possibly 0) or an error.
int32_t ProtocolSend(Endpoint *endpoint, const void *data, uint32_t size, uint32_t flags);
NMErr ProtocolSendPacket(Endpoint *endpoint, const void *data, uint32_t size, uint32_t flags);
NMErr ProtocolReceive(Endpoint *endpoint, void *data, uint32_t *size, uint32_t *flags);
NMErr ProtocolReceivePacket(Endpoint *endpoint, void *data, uint32_t *size, uint32_t *flags);
void ProtocolStartAdvertising(Endpoint *endpoint);
void ProtocolStopAdvertising(Endpoint *endpoint);
NMErr ProtocolSetTimeout(Endpoint *endpoint, uint32_t milliseconds);
bool ProtocolIsAlive(Endpoint *endpoint);
NMErr ProtocolFunctionPassThrough(Endpoint *endpoint, uint32_t selector, void *parameter);
NMErr ProtocolGetEndpointInfo(Endpoint *endpoint, NMModuleInfo *info);

NMErr ProtocolStartEnumeration(ProtocolConfig *config, NMEnumerationCallback callback, void *context, bool active);
NMErr ProtocolIdleEnumeration(ProtocolConfig *config);
NMErr ProtocolEndEnumeration(ProtocolConfig *config);
NMErr ProtocolBindEnumerationToConfig(ProtocolConfig *config, uint32_t item_id);

// ---------------------------------------------------------------- inner operations

// The module's procedure for (type, identifier); nullptr outside 0..24.
net_module_proc get_net_proc(NMType type, int16_t identifier);
// Called by the module when a close has completed, and by the manager on
// failed opens and accepts.
void clean_up_endpoint(Endpoint *endpoint, bool return_to_cache);
// True when the endpoint is not null and is listed in its module.
bool valid_endpoint(const Endpoint *endpoint);
int32_t count_endpoints_of_type(NMType type);

// What the tests look at.
struct uber_state_view
{
	int16_t cache_size;
	int16_t doomed_endpoint_count;
	int32_t loaded_module_count;
};
uber_state_view get_uber_state(void);
