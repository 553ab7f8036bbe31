// uber: the network-module manager.
//
// State (uber_globals, zeroed by uber_initialize, for the run): the configured
// protocol table (one entry), the list of module types in use with their
// hold counts and endpoint lists (newest first), the endpoint cache and the
// doomed list. Records are allocated only in the synchronous idle and in
// ProtocolOpenEndpoint, and freed only there, in the synchronous idle and
// when a clean-up finds the cache and the doomed list both full (no one
// reads a cleaned-up record, so freeing it at once is safe).
#include "uber.h"

#include <cstring>

#include "errors.h"
#include "network_clock.h"
#include "tcp_module.h"

namespace
{

// One instance holds the manager's state. Both endpoint arrays are filled from slot 0 without
// gaps, so the count beside each is also the index of its next free slot.
struct uber_globals_record
{
	// Allocated by get_configured_protocols and released by EndUber. While it is null module_count
	// is 0, so lookups in the table find nothing.
	module_data *modules;
	loaded_modules_data *loaded_modules;
	int16_t module_count;
	int16_t cache_size;
	int16_t doomed_endpoint_count;
	// Used as a stack of zeroed records: uber_idle_synchronous and release_endpoint_record push,
	// ProtocolAcceptConnection pops.
	Endpoint *endpoint_cache[MAXIMUM_CACHED_ENDPOINTS];
	// Records already off the lists and marked dead, waiting for the next uber_idle_synchronous to
	// free them.
	Endpoint *doomed_endpoints[MAXIMUM_DOOMED_ENDPOINTS];
};

uber_globals_record uber_globals;

// Tops the cache up to MAXIMUM_CACHED_ENDPOINTS, then frees the doomed records. Many Protocol
// calls run it first, which is what refills the cache after accepts have drawn on it.
void uber_idle_synchronous(void)
{
	while (uber_globals.cache_size < MAXIMUM_CACHED_ENDPOINTS)
	{
		Endpoint *endpoint = static_cast<Endpoint *>(new_pointer_z(sizeof(Endpoint)));
		// A failed allocation is no error here: the cache stays partly filled and the next call
		// tries again.
		if (!endpoint) break;
		uber_globals.endpoint_cache[uber_globals.cache_size++] = endpoint;
	}
	for (int16_t index = 0; index < uber_globals.doomed_endpoint_count; ++index)
	{
		vael_assert(uber_globals.doomed_endpoints[index]);
		dispose_pointer(uber_globals.doomed_endpoints[index]);
		uber_globals.doomed_endpoints[index] = nullptr;
	}
	uber_globals.doomed_endpoint_count = 0;
}

// There is at most one record per type, since bind_to_protocol adds one only when this search
// fails. The result goes stale as soon as the type's last hold is dropped, so callers look it up
// again instead of keeping it.
loaded_modules_data *find_loaded_module(NMType type)
{
	for (loaded_modules_data *module = uber_globals.loaded_modules; module; module = module->next)
		if (module->type == type) return module;
	return nullptr;
}

// Takes one hold on the module type, making its record on first use. Each configuration and each
// endpoint has its own hold: one configuration with a listener and two accepted connections gives
// a count of 4. Each successful call needs one unbind_from_protocol.
NMErr bind_to_protocol(NMType type)
{
	if (loaded_modules_data *module = find_loaded_module(type))
	{
		module->connection_binded_count += 1;
		return kNMNoError;
	}
	loaded_modules_data *module = static_cast<loaded_modules_data *>(new_pointer_z(sizeof(loaded_modules_data)));
	if (!module) return errNoMemory;
	module->type = type;
	module->connection_binded_count = 1;
	module->next = uber_globals.loaded_modules;
	uber_globals.loaded_modules = module;
	return kNMNoError;
}

// Walks the links rather than the records, so the head of the list needs no special case. A target
// that is not listed is left alone.
void free_loaded_module(loaded_modules_data *target)
{
	for (loaded_modules_data **link = &uber_globals.loaded_modules; *link; link = &(*link)->next)
	{
		if (*link == target)
		{
			*link = target->next;
			dispose_pointer(target);
			return;
		}
	}
}

// Drops one hold. With synchronous true, the drop to zero also frees the record, so a module
// pointer held across this call may dangle. With synchronous false a record at zero stays listed
// until module_management_idle_time collects it.
void unbind_from_protocol(NMType type, bool synchronous)
{
	loaded_modules_data *module = find_loaded_module(type);
	vael_assert(module != nullptr && "found");
	if (!module) return;
	vael_assert(module->connection_binded_count>=1);
	module->connection_binded_count -= 1;
	if (synchronous && module->connection_binded_count <= 0)
	{
		vael_assert(module->first_loaded_endpoint==NULL);
		// A record that still lists endpoints is kept even at zero holds, because freeing it would
		// lose the only list through which valid_endpoint finds them.
		if (!module->first_loaded_endpoint) free_loaded_module(module);
	}
}

// Collects records with no holds and no endpoints. A type still held by a configuration stays, so
// that a later ProtocolDisposeConfig can find it to unbind.
void module_management_idle_time(void)
{
	loaded_modules_data **link = &uber_globals.loaded_modules;
	while (*link)
	{
		// After a removal the link already points at the following record, so it moves on only
		// when the record is kept; advancing in both cases would skip a neighbour.
		loaded_modules_data *module = *link;
		if (module->connection_binded_count == 0 && !module->first_loaded_endpoint)
		{
			*link = module->next;
			dispose_pointer(module);
		}
		else
		{
			link = &module->next;
		}
	}
}

// From here on valid_endpoint accepts the record, which the module's events depend on. The type
// must be set and bound beforehand, or no module record is found and the endpoint stays unlisted.
void add_endpoint_to_loaded_list(Endpoint *endpoint)
{
	loaded_modules_data *module = find_loaded_module(endpoint->type);
	vael_assert(module != nullptr && "found");
	if (!module) return;
	endpoint->next = module->first_loaded_endpoint;
	module->first_loaded_endpoint = endpoint;
	module->endpoints_instantiated += 1;
}

// Needs endpoint->type intact and the module record still present, so it has to run before the
// endpoint's hold is dropped.
void remove_endpoint_from_loaded_list(Endpoint *endpoint)
{
	loaded_modules_data *module = find_loaded_module(endpoint->type);
	vael_assert(module != nullptr && "found");
	if (!module) return;
	for (Endpoint **link = &module->first_loaded_endpoint; *link; link = &(*link)->next)
	{
		if (*link == endpoint)
		{
			*link = endpoint->next;
			endpoint->next = nullptr;
			vael_assert(module->endpoints_instantiated>=1);
			module->endpoints_instantiated -= 1;
			return;
		}
	}
	// Reached when the type has a record but the endpoint is not in its list; the instance count
	// is then left as it was.
	log_message(VAEL_HERE, "assert: %s", "previous_endpoint");
}

// Converts a table entry to its real signature. The compiler cannot check the match, so proc_type
// must be the type belonging to identifier; a wrong pair would call the function with the wrong
// arguments. A null entry stays null.
template <typename proc_type>
proc_type module_proc(NMType type, int16_t identifier)
{
	return reinterpret_cast<proc_type>(get_net_proc(type, identifier));
}

// Copies the module's operations into the record, so later calls need no table lookup. An
// operation the module lacks leaves a null slot, which the Protocol functions test before calling
// and mostly report as errFunctionNotBound.
void fill_endpoint_slots(Endpoint *endpoint, NMType type)
{
	endpoint->NMGetModuleInfo = module_proc<NMGetModuleInfoProc>(type, kNMGetModuleInfo);
	endpoint->NMGetConfigLen = module_proc<NMGetConfigLenProc>(type, kNMGetConfigLen);
	endpoint->NMGetConfig = module_proc<NMGetConfigProc>(type, kNMGetConfig);
	endpoint->NMOpen = module_proc<NMOpenProc>(type, kNMOpen);
	endpoint->NMClose = module_proc<NMCloseProc>(type, kNMClose);
	endpoint->NMAcceptConnection = module_proc<NMAcceptConnectionProc>(type, kNMAcceptConnection);
	endpoint->NMRejectConnection = module_proc<NMRejectConnectionProc>(type, kNMRejectConnection);
	endpoint->NMSendDatagram = module_proc<NMSendDatagramProc>(type, kNMSendDatagram);
	endpoint->NMReceiveDatagram = module_proc<NMReceiveDatagramProc>(type, kNMReceiveDatagram);
	endpoint->NMSend = module_proc<NMSendProc>(type, kNMSend);
	endpoint->NMReceive = module_proc<NMReceiveProc>(type, kNMReceive);
	endpoint->NMSetTimeout = module_proc<NMSetTimeoutProc>(type, kNMSetTimeout);
	endpoint->NMIsAlive = module_proc<NMIsAliveProc>(type, kNMIsAlive);
	endpoint->NMFunctionPassThrough = module_proc<NMFunctionPassThroughProc>(type, kNMFunctionPassThrough);
	endpoint->NMIdle = module_proc<NMIdleProc>(type, kNMIdle);
	endpoint->NMStopAdvertising = module_proc<NMStopAdvertisingProc>(type, kNMStopAdvertising);
	endpoint->NMStartAdvertising = module_proc<NMStartAdvertisingProc>(type, kNMStartAdvertising);
}

// The counterpart for configurations, with the operations that work before any endpoint exists:
// start and stop, configuration strings and enumeration.
void fill_config_slots(ProtocolConfig *config, NMType type)
{
	config->NMInitProtocol = module_proc<NMInitProtocolProc>(type, kNMInitProtocol);
	config->NMShutdownProtocol = module_proc<NMShutdownProtocolProc>(type, kNMShutdownProtocol);
	config->NMCreateConfig = module_proc<NMCreateConfigProc>(type, kNMCreateConfig);
	config->NMGetConfigLen = module_proc<NMGetConfigLenProc>(type, kNMGetConfigLen);
	config->NMGetConfig = module_proc<NMGetConfigProc>(type, kNMGetConfig);
	config->NMDeleteConfig = module_proc<NMDeleteConfigProc>(type, kNMDeleteConfig);
	config->NMFunctionPassThrough = module_proc<NMFunctionPassThroughProc>(type, kNMFunctionPassThrough);
	config->NMBindEnumerationItemToConfig = module_proc<NMBindEnumerationItemToConfigProc>(type, kNMBindEnumerationItemToConfig);
	config->NMStartEnumeration = module_proc<NMStartEnumerationProc>(type, kNMStartEnumeration);
	config->NMIdleEnumeration = module_proc<NMIdleEnumerationProc>(type, kNMIdleEnumeration);
	config->NMEndEnumeration = module_proc<NMEndEnumerationProc>(type, kNMEndEnumeration);
}

// False for every type before uber_initialize and after EndUber, when module_count is 0;
// ProtocolCreateConfig then answers errModuleNotFound.
bool type_is_configured(NMType type)
{
	for (int16_t index = 0; index < uber_globals.module_count; ++index)
		if (uber_globals.modules[index].identifier.type == type) return true;
	return false;
}

// Expects the table pointer to be null, so the caller clears the state first. If the allocation
// fails module_count stays 0 and no protocol is offered.
void get_configured_protocols(void)
{
	vael_assert(uber_globals.modules == nullptr);
	uber_globals.modules = static_cast<module_data *>(new_pointer_z(sizeof(module_data)));
	vael_assert(uber_globals.modules);
	if (!uber_globals.modules) return;
	module_data *entry = &uber_globals.modules[0];
	// The same version number that GetIndexedProtocol demands from its callers.
	entry->identifier.version = 1;
	entry->identifier.type = kTCPIPModuleType;
	strlcpy(entry->identifier.name, "TCP/IP (Internet)", sizeof(entry->identifier.name));
	uber_globals.module_count = 1;
}

// Takes the record out of the manager's hands: freed now, or kept for reuse.
void release_endpoint_record(Endpoint *endpoint, bool return_to_cache)
{
	if (!return_to_cache)
	{
		dispose_pointer(endpoint);
	}
	else if (uber_globals.cache_size < MAXIMUM_CACHED_ENDPOINTS)
	{
		// Wiped on the way in, so an accepted connection cannot inherit the callback, parent or
		// module pointer of the endpoint that used the record before.
		memset(endpoint, 0, sizeof(*endpoint));
		uber_globals.endpoint_cache[uber_globals.cache_size++] = endpoint;
	}
	else if (uber_globals.doomed_endpoint_count < MAXIMUM_DOOMED_ENDPOINTS)
	{
		vael_assert(uber_globals.doomed_endpoint_count+1<MAXIMUM_DOOMED_ENDPOINTS);
		// The cache is full, so the record waits here with its contents, DEAD_COOKIE included,
		// until the next uber_idle_synchronous.
		uber_globals.doomed_endpoints[uber_globals.doomed_endpoint_count++] = endpoint;
	}
	else
	{
		dispose_pointer(endpoint);
	}
}

// The manager's notifier: every event of the module passes here.
void net_module_callback_function(NMEndpointPriv *module_endpoint, void *context, uint32_t code, NMErr error, void *cookie)
{
	// The context is the Endpoint given to NMOpen or NMAcceptConnection. It may have been released
	// since, so it is looked up by address before anything is read from it.
	Endpoint *endpoint = static_cast<Endpoint *>(context);
	if (!valid_endpoint(endpoint))
	{
		log_message(VAEL_HERE, "assert: %s", "valid_endpoint(endpoint)");
		return;
	}
	// Stored on every event, since events can arrive before NMOpen has returned and a handler may
	// want to send at once. For an accepted endpoint this is the only place that sets it:
	// NMAcceptConnection hands no module endpoint back.
	endpoint->module = module_endpoint;
	switch (code)
	{
	// One module event becomes two. The listener's owner first gets kNMHandoffComplete with the
	// new endpoint as cookie, then the new endpoint's owner gets kNMAcceptComplete with the
	// listener as cookie.
	case kNMAcceptComplete:
	{
		Endpoint *listener = endpoint->parent;
		vael_assert(listener);
		if (valid_endpoint(listener) && listener->callback.user_callback)
			listener->callback.user_callback(listener, listener->callback.user_context, kNMHandoffComplete, error, endpoint);
		// The listener's owner may have closed the new endpoint meanwhile.
		if (valid_endpoint(endpoint) && endpoint->callback.user_callback)
			endpoint->callback.user_callback(endpoint, endpoint->callback.user_context, kNMAcceptComplete, error, listener);
		break;
	}
	case kNMHandoffComplete:
		break; // already produced with kNMAcceptComplete
	default:
		if (endpoint->callback.user_callback) endpoint->callback.user_callback(endpoint, endpoint->callback.user_context, code, error, cookie);
		// Looked up again because the owner's callback has just run and may have released the
		// record. ProtocolCloseEndpoint sets _state_closing before calling the module, so another
		// state here means the module closed by itself; that is only logged.
		if (code == kNMCloseComplete && valid_endpoint(endpoint) && endpoint->state != _state_closing)
		{
			log_message(VAEL_HERE, "endpoint state was %d should have been _state_closing (%d) for kNMCloseComplete", endpoint->state, _state_closing);
			log_message(VAEL_HERE, "assert: %s", "ep->state==_state_closing");
		}
		break;
	}
}

// Listed and not closing: the endpoint may be idled, sent on and closed.
bool endpoint_is_usable(const Endpoint *endpoint)
{
	// The lookup has to come first: it does not read the record, so a null or released pointer
	// stops there before state is touched.
	return valid_endpoint(endpoint) && endpoint->state == _state_unknown;
}

} // namespace

// ---------------------------------------------------------------- start and protocol list

int32_t uber_initialize(void)
{
	// Returns the cache, doomed records and table of an earlier run. On the first call the counts
	// and the pointer are still zero, so nothing is freed.
	for (int16_t index = 0; index < uber_globals.cache_size; ++index) dispose_pointer(uber_globals.endpoint_cache[index]);
	for (int16_t index = 0; index < uber_globals.doomed_endpoint_count; ++index) dispose_pointer(uber_globals.doomed_endpoints[index]);
	if (uber_globals.modules) dispose_pointer(uber_globals.modules);
	memset(&uber_globals, 0, sizeof(uber_globals));
	// Fills the cache at once, so that connections can be accepted before the first idle.
	uber_idle_synchronous();
	get_configured_protocols();
	return 1;
}

// Closes the open endpoints of each module type abortively, then frees the cache and the protocol
// table. Owners still receive their close events during this, so their callbacks and contexts must
// outlive the call.
void EndUber(void)
{
	// A module's record goes with its last endpoint: look it up afresh each time.
	NMType types[8];
	int count = 0;
	for (loaded_modules_data *module = uber_globals.loaded_modules; module && count < 8; module = module->next) types[count++] = module->type;
	for (int index = 0; index < count; ++index)
	{
		// Each type has its own time limit, counted from here; passing it ends the work on that
		// type and the next one still gets its turn.
		const uint32_t start = network_tick_count();
		for (loaded_modules_data *module; (module = find_loaded_module(types[index])) && module->first_loaded_endpoint;)
		{
			// The list is newest first and the walk keeps the last match, so the oldest open
			// endpoint is closed first. A listener therefore goes before the connections it
			// accepted.
			Endpoint *open = nullptr;
			for (Endpoint *endpoint = module->first_loaded_endpoint; endpoint; endpoint = endpoint->next)
				if (endpoint->state == _state_unknown) open = endpoint;
			if (open) ProtocolCloseEndpoint(open, false);
			if (network_ticks_since(start) > 9999)
			{
				log_message(VAEL_HERE, "WARNING: release_uber was unable to close all netmodules!!");
				log_message(VAEL_HERE, "done");
				break;
			}
			if (!open) break; // only closing endpoints are left: nothing more to do here
		}
	}
	module_management_idle_time();
	// Run for the doomed records, which it frees. It also fills the cache again, so the loop that
	// empties the cache must come after it.
	uber_idle_synchronous();
	for (int16_t index = 0; index < uber_globals.cache_size; ++index) dispose_pointer(uber_globals.endpoint_cache[index]);
	uber_globals.cache_size = 0;
	if (uber_globals.modules) dispose_pointer(uber_globals.modules);
	uber_globals.modules = nullptr;
	uber_globals.module_count = 0;
}

// Meant to be called with index 0, 1 and so on until errNoMoreNetModules; with the one entry here,
// index 1 ends the walk. The caller sets identifier->version to 1 beforehand, and the copied entry
// carries 1 too, so the same record can be passed again.
NMErr GetIndexedProtocol(int16_t index, protocol_identifier *identifier)
{
	uber_idle_synchronous();
	if (!identifier || identifier->version != 1) return errBadVersion;
	if (index < 0) return errParamErr;
	if (index >= uber_globals.module_count) return errNoMoreNetModules;
	*identifier = uber_globals.modules[index].identifier;
	return kNMNoError;
}

// Answers kNMNoError whether or not the module has such an operation, and passes on nothing of the
// operation's own result. ProtocolShutdown does the same.
NMErr ProtocolInit(NMType type)
{
	if (NMInitProtocolProc init = module_proc<NMInitProtocolProc>(type, kNMInitProtocol)) init();
	return kNMNoError;
}

NMErr ProtocolShutdown(NMType type)
{
	if (NMShutdownProtocolProc shutdown = module_proc<NMShutdownProtocolProc>(type, kNMShutdownProtocol)) shutdown();
	return kNMNoError;
}

// ---------------------------------------------------------------- configurations

NMErr ProtocolCreateConfig(NMType type, uint32_t game_id, const char *game_name, const void *enum_data, uint32_t enum_data_length, const char *config_string, ProtocolConfig **result)
{
	uber_idle_synchronous();
	if (result) *result = nullptr;
	ProtocolConfig *config = static_cast<ProtocolConfig *>(new_pointer_z(sizeof(ProtocolConfig)));
	if (!config) return errNoMemory;
	// Tested before binding, so an unknown type never gets a module record.
	if (!type_is_configured(type))
	{
		dispose_pointer(config);
		return errModuleNotFound;
	}
	NMErr error = bind_to_protocol(type);
	if (error != kNMNoError)
	{
		dispose_pointer(config);
		return error;
	}
	config->type = type;
	fill_config_slots(config, type);
	error = config->NMCreateConfig ? config->NMCreateConfig(config_string, game_id, game_name, enum_data, enum_data_length, &config->configuration_data) : errFunctionNotBound;
	if (error != kNMNoError)
	{
		uber_idle_synchronous();
		// A failing module may already have stored its data in the record, and it must be deleted
		// while the slots can still be read, before the record itself is freed.
		if (config->configuration_data && config->NMDeleteConfig) config->NMDeleteConfig(config->configuration_data);
		unbind_from_protocol(type, true);
		dispose_pointer(config);
		return error;
	}
	if (result) *result = config;
	else ProtocolDisposeConfig(config);
	return kNMNoError;
}

// The hold and the record are released even when the module's delete fails, so config must not be
// used again whatever is returned. Null is accepted and does nothing.
NMErr ProtocolDisposeConfig(ProtocolConfig *config)
{
	uber_idle_synchronous();
	if (!config) return kNMNoError;
	NMErr error = config->NMDeleteConfig ? config->NMDeleteConfig(config->configuration_data) : errFunctionNotBound;
	unbind_from_protocol(config->type, true);
	dispose_pointer(config);
	return error;
}

NMErr ProtocolGetConfigString(ProtocolConfig *config, char *string, int16_t maximum_length)
{
	if (!config) return errBadConfig;
	if (!config->NMGetConfig) return errFunctionNotBound;
	// The module works on this copy, so any length it writes back is dropped; callers who need the
	// length ask ProtocolGetConfigStringLen.
	int16_t length = maximum_length;
	return config->NMGetConfig(config->configuration_data, string, &length);
}

NMErr ProtocolGetConfigStringLen(ProtocolConfig *config, int16_t *length)
{
	if (!config) return errBadConfig;
	if (!config->NMGetConfigLen) return errFunctionNotBound;
	*length = config->NMGetConfigLen(config->configuration_data);
	return kNMNoError;
}

// ---------------------------------------------------------------- endpoints

NMErr ProtocolOpenEndpoint(ProtocolConfig *config, NMEndpointCallbackFunction callback, void *context, Endpoint **result, uint32_t flags)
{
	uber_idle_synchronous();
	if (result) *result = nullptr;
	if (!config || !result) return errParamErr;
	Endpoint *endpoint = static_cast<Endpoint *>(new_pointer_z(sizeof(Endpoint)));
	if (!endpoint) return errNoMem;
	// The endpoint's own hold, separate from the one config has, so disposing of the configuration
	// later does not free the module record under an open endpoint.
	NMErr error = bind_to_protocol(config->type);
	if (error != kNMNoError)
	{
		dispose_pointer(endpoint);
		return error;
	}
	endpoint->cookie = PENDPOINT_COOKIE;
	endpoint->type = config->type;
	endpoint->state = _state_unknown;
	endpoint->parent = nullptr;
	fill_endpoint_slots(endpoint, config->type);
	// Must precede NMOpen: net_module_callback_function drops events for endpoints that are not
	// listed. For the same reason the callback and context are filled in before the module is
	// called.
	add_endpoint_to_loaded_list(endpoint);
	if (!endpoint->NMOpen)
	{
		clean_up_endpoint(endpoint, false);
		return errFunctionNotBound;
	}
	endpoint->callback.user_callback = callback;
	endpoint->callback.user_context = context;
	NMEndpointPriv *module_endpoint = nullptr;
	error = endpoint->NMOpen(config->configuration_data, net_module_callback_function, endpoint, &module_endpoint, (flags & kOpenActive) != 0);
	if (error != kNMNoError)
	{
		// An event handler may have closed the endpoint during the open, or the module may have
		// handed it back already; cleaning up a second time would release the record twice.
		if (valid_endpoint(endpoint)) clean_up_endpoint(endpoint, false);
		return error;
	}
	endpoint->module = module_endpoint;
	vael_assert(endpoint->module != nullptr && "ep->module");
	*result = endpoint;
	return kNMNoError;
}

// Closes and releases the endpoint before returning; the owner hears kNMCloseComplete from inside
// this call if the module reports it. A repeated close, for instance from that callback, finds
// _state_closing and gets errParamErr.
NMErr ProtocolCloseEndpoint(Endpoint *endpoint, bool orderly)
{
	if (!valid_endpoint(endpoint) || endpoint->state == _state_closing) return errParamErr;
	if (!endpoint->NMClose) return errFunctionNotBound;
	if (endpoint->state != _state_unknown) return kNMNoError;
	// Set before the module is called, because the close event arrives during NMClose and
	// net_module_callback_function checks for this state. It also keeps ProtocolIdle off the
	// endpoint.
	endpoint->state = _state_closing;
	NMErr error = endpoint->NMClose(endpoint->module, orderly);
	// A module that had nothing to report still releases the record.
	if (valid_endpoint(endpoint)) clean_up_endpoint(endpoint, true);
	return error;
}

// Takes its record from the cache instead of allocating one and does not run
// uber_idle_synchronous. Once the cache is empty further accepts fail with errNoMem until some
// other call refills it.
NMErr ProtocolAcceptConnection(Endpoint *listener, void *cookie, NMEndpointCallbackFunction callback, void *context)
{
	if (!listener) return errParamErr;
	if (!valid_endpoint(listener))
	{
		log_message(VAEL_HERE, "ProtocolAcceptConnection: ep %p is not valid", static_cast<const void *>(listener));
		return errParamErr;
	}
	if (!listener->NMAcceptConnection) return errFunctionNotBound;
	if (uber_globals.cache_size <= 0) return errNoMem;
	Endpoint *endpoint = uber_globals.endpoint_cache[--uber_globals.cache_size];
	uber_globals.endpoint_cache[uber_globals.cache_size] = nullptr;
	// The listener is listed, so its module record exists and this only raises the hold count.
	NMErr error = bind_to_protocol(listener->type);
	if (error != kNMNoError)
	{
		vael_assert(uber_globals.cache_size < MAXIMUM_CACHED_ENDPOINTS);
		// The slot emptied a moment ago is still free, so the record always fits back.
		uber_globals.endpoint_cache[uber_globals.cache_size++] = endpoint;
		return error;
	}
	memset(endpoint, 0, sizeof(*endpoint));
	endpoint->cookie = PENDPOINT_COOKIE;
	endpoint->state = _state_unknown;
	endpoint->type = listener->type;
	fill_endpoint_slots(endpoint, listener->type);
	add_endpoint_to_loaded_list(endpoint);
	// Needed before the module is called, since kNMAcceptComplete can arrive during that call and
	// is passed to the listener through parent.
	endpoint->parent = listener;
	endpoint->callback.user_callback = callback;
	endpoint->callback.user_context = context;
	error = listener->NMAcceptConnection(listener->module, cookie, net_module_callback_function, endpoint);
	if (error != kNMNoError && valid_endpoint(endpoint)) clean_up_endpoint(endpoint, true);
	return error;
}

NMErr ProtocolRejectConnection(Endpoint *listener, void *cookie)
{
	if (!listener) return errParamErr;
	if (!valid_endpoint(listener))
	{
		log_message(VAEL_HERE, "ProtocolRejectConnection: ep %p is not valid", static_cast<const void *>(listener));
		return errParamErr;
	}
	if (!listener->NMRejectConnection) return errFunctionNotBound;
	return listener->NMRejectConnection(listener->module, cookie);
}

// The tcp module polls all its endpoints in one idle, so events of other endpoints can arrive here
// too. Handlers may close this endpoint meanwhile, so callers should check it with valid_endpoint
// before using it again.
NMErr ProtocolIdle(Endpoint *endpoint)
{
	uber_idle_synchronous();
	if (!endpoint_is_usable(endpoint)) return errParamErr;
	if (!endpoint->NMIdle) return errFunctionNotBound;
	return endpoint->NMIdle(endpoint->module);
}

// Errors of the manager and the module's own answer share the return value. A closing endpoint is
// still listed and passes the check, so refusing data at that stage is left to the module; the
// other send and receive calls behave alike.
int32_t ProtocolSend(Endpoint *endpoint, const void *data, uint32_t size, uint32_t flags)
{
	if (!valid_endpoint(endpoint)) return errParamErr;
	if (!endpoint->NMSend) return errFunctionNotBound;
	return endpoint->NMSend(endpoint->module, data, size, flags);
}

NMErr ProtocolSendPacket(Endpoint *endpoint, const void *data, uint32_t size, uint32_t flags)
{
	if (!valid_endpoint(endpoint)) return errParamErr;
	if (!endpoint->NMSendDatagram) return errFunctionNotBound;
	return endpoint->NMSendDatagram(endpoint->module, data, size, flags);
}

NMErr ProtocolReceive(Endpoint *endpoint, void *data, uint32_t *size, uint32_t *flags)
{
	if (!valid_endpoint(endpoint)) return errParamErr;
	if (!endpoint->NMReceive) return errFunctionNotBound;
	return endpoint->NMReceive(endpoint->module, data, size, flags);
}

NMErr ProtocolReceivePacket(Endpoint *endpoint, void *data, uint32_t *size, uint32_t *flags)
{
	if (!valid_endpoint(endpoint)) return errParamErr;
	if (!endpoint->NMReceiveDatagram) return errFunctionNotBound;
	return endpoint->NMReceiveDatagram(endpoint->module, data, size, flags);
}

// Has no result: for an endpoint that is not listed, or a module without the operation, it
// silently does nothing. ProtocolStopAdvertising is the same.
void ProtocolStartAdvertising(Endpoint *endpoint)
{
	if (valid_endpoint(endpoint) && endpoint->NMStartAdvertising) endpoint->NMStartAdvertising(endpoint->module);
}

void ProtocolStopAdvertising(Endpoint *endpoint)
{
	if (valid_endpoint(endpoint) && endpoint->NMStopAdvertising) endpoint->NMStopAdvertising(endpoint->module);
}

NMErr ProtocolSetTimeout(Endpoint *endpoint, uint32_t milliseconds)
{
	uber_idle_synchronous();
	if (!valid_endpoint(endpoint)) return errParamErr;
	if (!endpoint->NMSetTimeout) return errFunctionNotBound;
	return endpoint->NMSetTimeout(endpoint->module, milliseconds);
}

// False covers several cases: no longer listed, no such operation, or listed but not alive, as
// during an active open that is still waiting.
bool ProtocolIsAlive(Endpoint *endpoint)
{
	if (!valid_endpoint(endpoint) || !endpoint->NMIsAlive) return false;
	return endpoint->NMIsAlive(endpoint->module);
}

NMErr ProtocolFunctionPassThrough(Endpoint *endpoint, uint32_t selector, void *parameter)
{
	if (!valid_endpoint(endpoint)) return errParamErr;
	if (!endpoint->NMFunctionPassThrough) return errFunctionNotBound;
	return endpoint->NMFunctionPassThrough(endpoint->module, selector, parameter);
}

// The endpoint only selects the module here; the operation receives info alone, so the answer
// describes the module and not this connection.
NMErr ProtocolGetEndpointInfo(Endpoint *endpoint, NMModuleInfo *info)
{
	if (!valid_endpoint(endpoint)) return errParamErr;
	if (!endpoint->NMGetModuleInfo) return errFunctionNotBound;
	return endpoint->NMGetModuleInfo(info);
}

// ---------------------------------------------------------------- enumeration

// The module's answer is not passed on: callers learn of failures only
// through the callbacks that do not come.
NMErr ProtocolStartEnumeration(ProtocolConfig *config, NMEnumerationCallback callback, void *context, bool active)
{
	uber_idle_synchronous();
	if (!config) return errParamErr;
	if (!config->NMStartEnumeration) return errFunctionNotBound;
	config->NMStartEnumeration(config->configuration_data, callback, context, active);
	return kNMNoError;
}

NMErr ProtocolIdleEnumeration(ProtocolConfig *config)
{
	uber_idle_synchronous();
	if (!config) return errParamErr;
	if (!config->NMIdleEnumeration) return errFunctionNotBound;
	config->NMIdleEnumeration(config->configuration_data);
	return kNMNoError;
}

NMErr ProtocolEndEnumeration(ProtocolConfig *config)
{
	uber_idle_synchronous();
	if (!config) return errParamErr;
	if (!config->NMEndEnumeration) return errFunctionNotBound;
	config->NMEndEnumeration(config->configuration_data);
	return kNMNoError;
}

// Changes the configuration in place. As with the other enumeration calls the module's answer is
// dropped, so kNMNoError does not prove that item_id was known.
NMErr ProtocolBindEnumerationToConfig(ProtocolConfig *config, uint32_t item_id)
{
	uber_idle_synchronous();
	if (!config) return errParamErr;
	if (!config->NMBindEnumerationItemToConfig) return errFunctionNotBound;
	config->NMBindEnumerationItemToConfig(config->configuration_data, item_id);
	return kNMNoError;
}

// ---------------------------------------------------------------- inner operations

net_module_proc get_net_proc(NMType type, int16_t identifier)
{
	if (type != kTCPIPModuleType) log_message(VAEL_HERE, "assert: %s", "type == 'Inet'");
	if (identifier < 0 || identifier >= NUMBER_OF_MODULE_FUNCTIONS)
	{
		log_message(VAEL_HERE, "assert: %s", "n_proc_id >= 0 && n_proc_id < NUMBER_OF_MODULE_FUNCTIONS");
		return nullptr;
	}
	return tcp_module_procs[identifier];
}

// The one way out for a listed endpoint. The order matters: unlinking needs the module record,
// dropping the hold may free that record, and releasing may free or wipe the endpoint, so its type
// has to be read before that. With return_to_cache false the record is freed at once.
void clean_up_endpoint(Endpoint *endpoint, bool return_to_cache)
{
	if (!valid_endpoint(endpoint))
	{
		log_message(VAEL_HERE, "clean up: ep %p is not valid (orderly: %d)", static_cast<const void *>(endpoint), return_to_cache);
		log_message(VAEL_HERE, "assert: %s", "valid_endpoint(endpoint)");
		return;
	}
	remove_endpoint_from_loaded_list(endpoint);
	endpoint->cookie = DEAD_COOKIE;
	endpoint->state = _state_closed;
	unbind_from_protocol(endpoint->type, true);
	release_endpoint_record(endpoint, return_to_cache);
}

// Compares addresses and never reads the endpoint, so a pointer to a freed record may be asked
// about. The cookie is not consulted: being listed is what counts, and a closing endpoint is valid
// until clean_up_endpoint unlinks it.
bool valid_endpoint(const Endpoint *endpoint)
{
	if (!endpoint) return false;
	for (loaded_modules_data *module = uber_globals.loaded_modules; module; module = module->next)
		for (Endpoint *listed = module->first_loaded_endpoint; listed; listed = listed->next)
			if (listed == endpoint) return true;
	return false;
}

// Closing endpoints are counted until they are unlinked. A type without a module record gives 0.
int32_t count_endpoints_of_type(NMType type)
{
	loaded_modules_data *module = find_loaded_module(type);
	return module ? module->endpoints_instantiated : 0;
}

// A copy of the counts at this moment; it does not follow later changes. The modules are counted
// by walking the list, as no total is stored.
uber_state_view get_uber_state(void)
{
	uber_state_view view = {uber_globals.cache_size, uber_globals.doomed_endpoint_count, 0};
	for (loaded_modules_data *module = uber_globals.loaded_modules; module; module = module->next) view.loaded_module_count += 1;
	return view;
}
