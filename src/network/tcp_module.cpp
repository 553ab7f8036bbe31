// tcp_module: configurations, endpoints and the poll over POSIX sockets.
//
// State (tcp_module_globals, for the run): the endpoint list (newest
// first), endpointListState (raised at every unlink, so a walk that raised
// an event can tell whether its records still exist) and the look-up
// responder slot.
//
// Polling maps poll() results onto the three sets a select would report:
// readable (POLLIN, POLLHUP, POLLERR), writable (POLLOUT, POLLERR) and
// exception (POLLPRI).
#include "tcp_module.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "config_strings.h"
#include "errors.h"
#include "ip_address.h"
#include "lan_enumeration.h"
#include "network_clock.h"

namespace
{

// Runs stream and datagram endpoints over non-blocking IPv4 sockets and reports their activity to
// each owner's notifier. A configuration, built from defaults or a string, gives tcp_NMOpen its
// mode, address and port; opened and accepted endpoints join one global list. tcp_NMIdle polls
// that list, and process_socket turns the results into events, after which the owner fetches data
// with the receive calls. Failures met while sending or receiving mostly just set needToDie, which
// a later pass reports. A notifier may close endpoints, so code that raised an event compares
// endpointListState before touching a record again.
struct tcp_module_globals_record
{
	NMEndpointPriv *endpointList;
	uint32_t endpointListState;
	tcp_lookup_responder_proc lookup_responder;
};

// LAN look-ups are answered from the start; set_tcp_lookup_responder can replace the responder or,
// with null, turn it off.
tcp_module_globals_record tcp_module_globals = {nullptr, 0, lan_answer_lookup_request};

// Signed because configuration strings carry the type as an int32_t decimal token. The assert
// below pins the number, since read_config_string refuses a string with another type.
constexpr int32_t TCP_TYPE_NUMBER = int32_t(kModuleID); // 1231971700
static_assert(TCP_TYPE_NUMBER == 1231971700);
// While an open waits, it sleeps this long at most between passes.
constexpr int OPEN_PASS_WAIT_MILLISECONDS = 10;

NMErr NMR_NoError(void)
{
	return kNMNoError;
}

// A null pointer fails as well. The "assert" is only a log line; execution goes on, so callers
// must test the result and return an error.
bool check_config(const NMProtocolConfigPriv *config)
{
	const bool valid = config && config->cookie == TCP_CONFIG_COOKIE;
	if (!valid) log_message(VAEL_HERE, "assert: %s", "inConfig->cookie==config_cookie");
	return valid;
}

// Endpoints carry kModuleID as their cookie. Null is logged with cookie 0 and refused like a
// foreign record.
bool check_endpoint(const NMEndpointPriv *endpoint)
{
	const bool valid = endpoint && endpoint->cookie == kModuleID;
	if (!valid)
	{
		log_message(VAEL_HERE, "ep: %p cookie: 0x%" PRIx32 " != 0x%" PRIx32, static_cast<const void *>(endpoint), endpoint ? endpoint->cookie : 0, kModuleID);
		log_message(VAEL_HERE, "assert: %s", "inEndpoint->cookie==kModuleID");
	}
	return valid;
}

// The casts matter where char is signed: byte 0xE9 would be -23 there, and so count as below 0x20.
// The text must not be null.
bool has_control_character(const char *text)
{
	for (; *text; ++text)
		if ((unsigned char)*text < 0x20 || (unsigned char)*text == 0x7f) return true;
	return false;
}

// Takes host and port in host order and converts both to network order. Host 0 stands for any
// local address when binding.
sockaddr_in make_address(uint32_t host, uint16_t port)
{
	sockaddr_in address = {};
	address.sin_family = AF_INET;
	address.sin_addr.s_addr = htonl(host);
	address.sin_port = htons(port);
	return address;
}

// Returns both values in host order; on failure the outputs stay untouched, so callers must not
// read them then.
bool local_address(int descriptor, uint32_t *host, uint16_t *port)
{
	sockaddr_in address = {};
	socklen_t length = sizeof(address);
	if (getsockname(descriptor, reinterpret_cast<sockaddr *>(&address), &length) != 0) return false;
	*host = ntohl(address.sin_addr.s_addr);
	*port = ntohs(address.sin_port);
	return true;
}

// The notifier may close the endpoint and so free it. After this call a caller must leave the
// record alone unless endpointListState is unchanged.
void raise_event(NMEndpointPriv *endpoint, uint32_t code, NMErr error, void *cookie)
{
	if (endpoint->callback) endpoint->callback(endpoint, endpoint->user_context, code, error, cookie);
}

// Does not raise endpointListState: adding at the head leaves the records a walk already holds
// valid.
void link_endpoint(NMEndpointPriv *endpoint)
{
	endpoint->next = tcp_module_globals.endpointList;
	tcp_module_globals.endpointList = endpoint;
}

// Walks the links rather than the records, so the head needs no special case. An endpoint that is
// not in the list changes nothing, the state counter included.
void unlink_endpoint(NMEndpointPriv *endpoint)
{
	for (NMEndpointPriv **link = &tcp_module_globals.endpointList; *link; link = &(*link)->next)
	{
		if (*link == endpoint)
		{
			*link = endpoint->next;
			endpoint->next = nullptr;
			tcp_module_globals.endpointListState += 1;
			return;
		}
	}
}

// Works through a pointer so the descriptor becomes -1 and a second call does nothing.
void close_descriptor(int *descriptor, bool abortive)
{
	if (*descriptor < 0) return;
	if (abortive)
	{
		// A reset, not a close in order: no shutdown first, which would send
		// an end of stream ahead of the reset.
		const linger hard = {1, 0};
		setsockopt(*descriptor, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
	}
	else
	{
		shutdown(*descriptor, SHUT_RDWR);
	}
	close(*descriptor);
	*descriptor = -1;
}

// The endpoint is returned unlinked and without sockets. The caller creates those, then links it,
// or hands it to discard_endpoint on failure.
NMEndpointPriv *new_endpoint(int32_t mode, uint32_t version, uint32_t game_id, NMModuleNotifier notifier, void *context)
{
	NMEndpointPriv *endpoint = static_cast<NMEndpointPriv *>(new_pointer_z(sizeof(NMEndpointPriv)));
	if (!endpoint) return nullptr;
	endpoint->cookie = kModuleID;
	endpoint->connectionMode = mode;
	endpoint->version = version;
	endpoint->gameID = game_id;
	endpoint->callback = notifier;
	endpoint->user_context = context;
	endpoint->timeout = DEFAULT_TIMEOUT;
	// 0 is a valid descriptor, so "no socket" has to be set as -1 explicitly.
	endpoint->socket[_datagram_socket] = -1;
	endpoint->socket[_stream_socket] = -1;
	// Starting as blocked makes the first poll ask for POLLOUT, and the first writability is what
	// marks a socket ready in process_socket.
	endpoint->flowBlocked[_datagram_socket] = true;
	endpoint->flowBlocked[_stream_socket] = true;
	// With both sockets in use, the first two stream bytes carry the peer's datagram port; the
	// flag stays set until they have been read.
	endpoint->dynamically_assign_remote_udp_port = mode == _mode_stream_and_datagram;
	endpoint->thread_id = -1;
	return endpoint;
}

// Closes the sockets and frees the record of an endpoint that was never
// linked or has been unlinked, without events.
void discard_endpoint(NMEndpointPriv *endpoint)
{
	// Absent sockets (-1) are passed over, so an endpoint that failed halfway through its setup
	// can be given here.
	close_descriptor(&endpoint->socket[_datagram_socket], true);
	close_descriptor(&endpoint->socket[_stream_socket], true);
	endpoint->cookie = DEAD_COOKIE;
	dispose_pointer(endpoint);
}

// One socket of an endpoint, bound, connecting (active) or listening.
NMErr create_socket(NMEndpointPriv *endpoint, int which, bool active, uint32_t host, uint16_t port)
{
	const int descriptor = socket(AF_INET, which == _stream_socket ? SOCK_STREAM : SOCK_DGRAM, 0);
	if (descriptor < 0) return kNMOpenEndpointFailedErr;
	// Stored before any step that can fail, so that discard_endpoint finds and closes it.
	endpoint->socket[which] = descriptor;
	const int on = 1;
	// Must precede connect, which would otherwise hold the caller until the peer answers.
	if (!SetNonBlockingMode(descriptor)) return kNMOpenEndpointFailedErr;
	if (active)
	{
		uint16_t local_port = 0;
		// The stream socket takes the local port number of the datagram socket made before it. The
		// accepting side sees only the stream's port and aims its own datagram socket at that same
		// number.
		if (which == _stream_socket && endpoint->socket[_datagram_socket] >= 0)
		{
			uint32_t ignored;
			if (local_address(endpoint->socket[_datagram_socket], &ignored, &local_port))
				setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
		}
		const sockaddr_in local = make_address(0, local_port);
		if (bind(descriptor, reinterpret_cast<const sockaddr *>(&local), sizeof(local)) != 0) return kNMOpenEndpointFailedErr;
		const sockaddr_in remote = make_address(host, port);
		// EINPROGRESS is the normal answer for a stream here; the outcome shows later as
		// writability or SO_ERROR. For a datagram socket, connect merely fixes the peer.
		if (connect(descriptor, reinterpret_cast<const sockaddr *>(&remote), sizeof(remote)) != 0 && errno != EINPROGRESS)
			return kNMOpenEndpointFailedErr;
	}
	else
	{
		// Has to be set before bind to have an effect; it lets a restarted listener take its port
		// while old connections are still in TIME_WAIT.
		setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
		const sockaddr_in local = make_address(host, port);
		if (bind(descriptor, reinterpret_cast<const sockaddr *>(&local), sizeof(local)) != 0) return kNMOpenEndpointFailedErr;
		if (which == _stream_socket)
		{
			setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
			if (listen(descriptor, MAXIMUM_OUTSTANDING_REQUESTS) != 0) return kNMInternalErr;
		}
	}
	// With two sockets the second call overwrites the first, so the endpoint ends up with the
	// address of the stream socket, which is created last.
	if (!local_address(descriptor, &endpoint->host, &endpoint->port)) return kNMInternalErr;
	return kNMNoError;
}

// The datagram socket must come first, because an active stream socket copies its port number. An
// error there skips the stream; sockets already made are left for the caller to discard.
NMErr create_endpoint_sockets(NMEndpointPriv *endpoint, bool active, uint32_t host, uint16_t port)
{
	endpoint->active = active;
	endpoint->listener = !active;
	NMErr error = kNMNoError;
	if (endpoint->connectionMode & _mode_datagram_bit) error = create_socket(endpoint, _datagram_socket, active, host, port);
	if (error == kNMNoError && (endpoint->connectionMode & _mode_stream_bit)) error = create_socket(endpoint, _stream_socket, active, host, port);
	return error;
}

// One bit per socket the mode calls for, laid out like valid_endpoints so the two can be compared
// directly.
uint32_t mode_sockets_mask(const NMEndpointPriv *endpoint)
{
	uint32_t mask = 0;
	if (endpoint->connectionMode & _mode_datagram_bit) mask |= 1u << _datagram_socket;
	if (endpoint->connectionMode & _mode_stream_bit) mask |= 1u << _stream_socket;
	return mask;
}

// Reading SO_ERROR also clears it, so a pending error is seen by one call only. A missing socket
// counts as free of error, which lets datagram-only endpoints pass.
bool socket_has_error(int descriptor)
{
	if (descriptor < 0) return false;
	int error = 0;
	socklen_t length = sizeof(error);
	if (getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return true;
	return error != 0 && error != EINPROGRESS;
}

// Both flags are set before the event, since the notifier may free the record. dying keeps
// poll_endpoints_once from reporting the same death again.
void mark_dead(NMEndpointPriv *endpoint)
{
	endpoint->needToDie = true;
	endpoint->dying = true;
	raise_event(endpoint, kNMEndpointDied, kNMNoError, nullptr);
}

// Sends the datagram socket's port as the first two stream bytes.
void send_datagram_port(NMEndpointPriv *endpoint)
{
	uint32_t ignored;
	uint16_t port;
	if (endpoint->socket[_datagram_socket] < 0 || !local_address(endpoint->socket[_datagram_socket], &ignored, &port)) return;
	uint8_t bytes[2];
	store_be16(bytes, port);
	// Both bytes must go in one send; a short or refused one would leave the peer without a usable
	// port, so the endpoint is given up.
	if (send(endpoint->socket[_stream_socket], bytes, sizeof(bytes), MSG_NOSIGNAL) != 2)
		endpoint->needToDie = true;
}

// The peer's datagram port, taken from the first two stream bytes.
void read_datagram_port(NMEndpointPriv *endpoint)
{
	// Asks only for the bytes still lacking, so data behind the port stays in the stream. If one
	// byte arrives now, port_byte_count keeps it and the next call asks for one more.
	const ssize_t count = recv(endpoint->socket[_stream_socket], endpoint->port_bytes + endpoint->port_byte_count, size_t(2 - endpoint->port_byte_count), 0);
	if (count <= 0)
	{
		if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
		// Before the endpoint is alive, tcp_NMOpen is waiting and reads opening_error; afterwards
		// needToDie alone makes the next pass report the death.
		if (!endpoint->alive) endpoint->opening_error = kNMOpenFailedErr;
		endpoint->needToDie = true;
		return;
	}
	endpoint->port_byte_count = int16_t(endpoint->port_byte_count + count);
	if (endpoint->port_byte_count < 2) return;
	// From here on stream bytes belong to the owner, and receive_on_socket stops holding them
	// back.
	endpoint->dynamically_assign_remote_udp_port = false;
	sockaddr_in peer = {};
	socklen_t length = sizeof(peer);
	const int datagram = endpoint->socket[_datagram_socket];
	if (datagram < 0 || getpeername(datagram, reinterpret_cast<sockaddr *>(&peer), &length) != 0) return;
	// Keeps the peer's address and changes only the port. A datagram socket may be connected
	// again, and the new peer replaces the old one.
	peer.sin_port = htons(load_be16(endpoint->port_bytes));
	if (connect(datagram, reinterpret_cast<const sockaddr *>(&peer), sizeof(peer)) == 0)
		endpoint->valid_endpoints |= 1u << _stream_socket;
}

// Looks at up to 4 waiting bytes: the count, 4 when the look cannot tell, 0
// or less when the connection has ended.
ssize_t waiting_byte_count(int descriptor)
{
	uint8_t bytes[4];
	// Peeking leaves the data for the owner's receive call. A result of 4 can mean far more is
	// waiting.
	ssize_t count = recv(descriptor, bytes, sizeof(bytes), MSG_PEEK);
	if (count < 0)
	{
		if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EMSGSIZE) return 4;
		// Other errors are followed by a real read, whose result stands: if it fails too, the
		// caller sees a value below 0.
		count = recv(descriptor, bytes, sizeof(bytes), 0);
	}
	return count;
}

// Processes one socket's poll result; true when the endpoint list changed.
bool process_socket(NMEndpointPriv *endpoint, int which, short revents)
{
	const uint32_t list_state = tcp_module_globals.endpointListState;
	const int descriptor = endpoint->socket[which];
	// Hang-ups and errors count as readable so that a read is tried and uncovers the end of the
	// connection.
	const bool readable = (revents & (POLLIN | POLLHUP | POLLERR)) != 0;
	const bool writable = (revents & (POLLOUT | POLLERR)) != 0;
	const bool exception = (revents & POLLPRI) != 0;

	if (exception && !endpoint->dying)
	{
		if (!endpoint->alive)
		{
			// During an open no event is raised; tcp_NMOpen sees opening_error and cleans up
			// itself.
			endpoint->opening_error = kNMOpenFailedErr;
			endpoint->needToDie = true;
			return false;
		}
		mark_dead(endpoint);
		// Reported as a list change even if nothing was unlinked, which makes the caller end its
		// pass.
		return true;
	}

	if (readable && !endpoint->dying)
	{
		if (endpoint->listener && which == _stream_socket)
		{
			// The connection is not taken here. Until the owner accepts or rejects it, the
			// listener stays readable and later passes raise the request again. Before the
			// listener is alive, connections simply wait in the queue.
			if (endpoint->alive) raise_event(endpoint, kNMConnectRequest, kNMNoError, endpoint);
			if (tcp_module_globals.endpointListState != list_state) return true;
		}
		else if (endpoint->needToDie)
		{
		}
		else if (which == _stream_socket && endpoint->dynamically_assign_remote_udp_port)
		{
			// While the port is outstanding, stream input is consumed here and not announced to
			// the owner.
			read_datagram_port(endpoint);
		}
		else if (which == _datagram_socket && tcp_module_globals.lookup_responder && tcp_module_globals.lookup_responder(endpoint, descriptor))
		{
		}
		else if (endpoint->alive)
		{
			// Datagrams reach this point only after the look-up responder has declined them, so
			// the owner does not hear of look-up requests.
			const ssize_t count = waiting_byte_count(descriptor);
			if (count <= 0)
			{
				mark_dead(endpoint);
				return true;
			}
			// The error argument carries the byte count here, at most 4, so it is a sign of data
			// and not its size.
			raise_event(endpoint, which == _stream_socket ? kNMStreamData : kNMDatagramData, NMErr(count), nullptr);
			if (tcp_module_globals.endpointListState != list_state) return true;
		}
		else if (which == _stream_socket)
		{
			// The stream is readable before the open has finished: either early data or a refusal.
			// The peek tells them apart, and "nothing there yet" is counted as 1 so the open goes
			// on.
			uint8_t bytes[4];
			ssize_t count = recv(descriptor, bytes, sizeof(bytes), MSG_PEEK);
			if (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EMSGSIZE) count = recv(descriptor, bytes, sizeof(bytes), 0);
			else if (count < 0) count = 1;
			if (count <= 0)
			{
				endpoint->opening_error = kNMAcceptFailedErr;
				endpoint->needToDie = true;
			}
		}
	}

	if (writable && !endpoint->dying)
	{
		// Ends the watch for POLLOUT; an idle socket is nearly always writable and would make
		// every poll report something.
		endpoint->flowBlocked[which] = false;
		if (endpoint->valid_endpoints & (1u << which))
		{
			// The socket was ready before, so this writability means that a full send buffer has
			// drained.
			raise_event(endpoint, kNMFlowClear, kNMNoError, nullptr);
			if (tcp_module_globals.endpointListState != list_state) return true;
		}
		else
		{
			// The first writability of a connecting stream means it is established, so the port
			// can be sent. An accepted endpoint is not active; tcp_NMAcceptConnection sends its
			// port instead.
			if (which == _stream_socket && endpoint->active && endpoint->socket[_datagram_socket] >= 0) send_datagram_port(endpoint);
			endpoint->valid_endpoints |= 1u << which;
		}
	}
	return tcp_module_globals.endpointListState != list_state;
}

// One pass over every endpoint; true when it found something to report.
bool poll_endpoints_once(void)
{
	const uint32_t list_state = tcp_module_globals.endpointListState;
	// Notifiers may change the list while results are handled, so the pass works on a copy. The
	// copied pointers hold only until something is unlinked, when the pass stops.
	std::vector<NMEndpointPriv *> endpoints;
	std::vector<pollfd> descriptors;
	for (NMEndpointPriv *endpoint = tcp_module_globals.endpointList; endpoint; endpoint = endpoint->next)
	{
		if (endpoint->needToDie && !endpoint->dying)
		{
			// Deaths noted by a send or receive are reported here, outside the owner's own call.
			// dying is set first so the event comes once.
			endpoint->dying = true;
			if (endpoint->alive) raise_event(endpoint, kNMEndpointDied, kNMNoError, nullptr);
			if (tcp_module_globals.endpointListState != list_state) return true;
		}
		endpoints.push_back(endpoint);
		for (int which = 0; which < NUMBER_OF_ENDPOINT_SOCKETS; ++which)
		{
			// poll ignores an entry with descriptor -1. Adding one for a missing socket keeps a
			// fixed number of entries per endpoint, which the index calculation below depends on.
			pollfd entry = {-1, 0, 0};
			if ((mode_sockets_mask(endpoint) & (1u << which)) && endpoint->socket[which] >= 0)
			{
				entry.fd = endpoint->socket[which];
				entry.events = short(POLLIN | POLLPRI | (endpoint->flowBlocked[which] ? POLLOUT : 0));
			}
			descriptors.push_back(entry);
		}
	}
	if (endpoints.empty()) return false;
	// The zero timeout makes this a look without waiting; a poll error is treated like "nothing to
	// do".
	if (poll(descriptors.data(), nfds_t(descriptors.size()), 0) <= 0) return false;
	for (size_t index = 0; index < endpoints.size(); ++index)
	{
		for (int which = 0; which < NUMBER_OF_ENDPOINT_SOCKETS; ++which)
		{
			const pollfd &entry = descriptors[index * NUMBER_OF_ENDPOINT_SOCKETS + size_t(which)];
			if (entry.fd < 0 || entry.revents == 0) continue;
			// Stops at once after a change, as later pointers in the copy may refer to freed
			// records. Results not handled show up again in the next poll.
			if (process_socket(endpoints[index], which, entry.revents)) return true;
		}
	}
	return true;
}

// Sleeps until one of the endpoint's sockets has something, or briefly.
void wait_for_endpoint(const NMEndpointPriv *endpoint)
{
	// Unlike the full pass, this packs only existing sockets together, since no index has to be
	// recovered afterwards.
	pollfd descriptors[NUMBER_OF_ENDPOINT_SOCKETS];
	nfds_t count = 0;
	for (int which = 0; which < NUMBER_OF_ENDPOINT_SOCKETS; ++which)
	{
		if (endpoint->socket[which] < 0) continue;
		descriptors[count].fd = endpoint->socket[which];
		descriptors[count].events = short(POLLIN | POLLPRI | (endpoint->flowBlocked[which] ? POLLOUT : 0));
		descriptors[count].revents = 0;
		++count;
	}
	if (count > 0) poll(descriptors, count, OPEN_PASS_WAIT_MILLISECONDS);
}

NMErr build_config_string(NMProtocolConfigPriv *config)
{
	char *string = config->buffer;
	const int32_t capacity = TCP_CONFIG_BUFFER_SIZE;
	// The string is emptied first because the tokens are added to it one after another; a leftover
	// from an earlier build would otherwise remain.
	string[0] = 0;
	// Unsigned values travel as signed decimals: a gameID of 0xFFFFFFFF becomes -1, and the cast
	// in read_config_string turns it back.
	const int32_t type = TCP_TYPE_NUMBER, version = int32_t(config->version), game_id = int32_t(config->gameID);
	const int32_t mode = config->connectionMode, port = config->port;
	bool built = put_token(string, capacity, "type", _token_decimal, &type, 4);
	built = built && put_token(string, capacity, "version", _token_decimal, &version, 4);
	built = built && put_token(string, capacity, "gameID", _token_decimal, &game_id, 4);
	built = built && put_token(string, capacity, "gameName", _token_string, config->name, 0);
	built = built && put_token(string, capacity, "mode", _token_decimal, &mode, 4);
	built = built && put_token(string, capacity, "IPaddr", _token_string, config->host_name, 0);
	built = built && put_token(string, capacity, "IPport", _token_decimal, &port, 4);
	// The first token that cannot be added stops the rest, so on an error the buffer may hold only
	// the beginning of the string.
	return built ? kNMNoError : kNMInvalidConfigErr;
}

// All seven tokens are required, and type and version must match this module. On failure some
// fields are already overwritten, so the caller must throw the config away.
NMErr read_config_string(NMProtocolConfigPriv *config, const char *string)
{
	int32_t number = 0, room = 4;
	if (!get_token(string, "type", _token_decimal, &number, &room) || number != TCP_TYPE_NUMBER) return kNMInvalidConfigErr;
	// The room is passed by pointer and may be changed by the call, so it is set again before each
	// token.
	room = 4;
	if (!get_token(string, "version", _token_decimal, &number, &room) || uint32_t(number) != TCP_MODULE_VERSION) return kNMInvalidConfigErr;
	room = 4;
	if (!get_token(string, "gameID", _token_decimal, &number, &room)) return kNMInvalidConfigErr;
	config->gameID = uint32_t(number);
	room = sizeof(config->name);
	if (!get_token(string, "gameName", _token_string, config->name, &room) || has_control_character(config->name)) return kNMInvalidConfigErr;
	room = 4;
	if (!get_token(string, "mode", _token_decimal, &number, &room)) return kNMInvalidConfigErr;
	config->connectionMode = number;
	room = sizeof(config->host_name);
	if (!get_token(string, "IPaddr", _token_string, config->host_name, &room) || has_control_character(config->host_name)) return kNMInvalidConfigErr;
	room = 4;
	if (!get_token(string, "IPport", _token_decimal, &number, &room)) return kNMInvalidConfigErr;
	if (number < 0 || number > 65535) log_message(VAEL_HERE, "assert: %s", "port>=0 && port<=65535");
	// A port out of range is logged but not refused; its low 16 bits are kept, so 70000 becomes
	// 4464.
	config->port = uint16_t(uint32_t(number) & 0xffff);
	return kNMNoError;
}

// ---------------------------------------------------------------- operations without state

NMErr tcp_NMInitProtocol(void)
{
	return NMR_NoError();
}

NMErr tcp_NMShutdownProtocol(void)
{
	return NMR_NoError();
}

NMErr tcp_NMRejectConnection(NMEndpointPriv *listener, void *)
{
	if (!check_endpoint(listener) || listener->socket[_stream_socket] < 0) return kNMParameterErr;
	// A waiting connection can be refused only by taking it and then resetting it. If the peer has
	// already gone, accept fails and the call still succeeds, as nothing is left to reject.
	int descriptor = accept(listener->socket[_stream_socket], nullptr, nullptr);
	if (descriptor >= 0) close_descriptor(&descriptor, true);
	return kNMNoError;
}

bool tcp_NMIsAlive(NMEndpointPriv *endpoint)
{
	return check_endpoint(endpoint) && endpoint->alive;
}

// An open in progress is not governed by this value; tcp_NMOpen measures against TCP_OPEN_TIMEOUT.
NMErr tcp_NMSetTimeout(NMEndpointPriv *endpoint, uint32_t milliseconds)
{
	if (!check_endpoint(endpoint)) return kNMParameterErr;
	endpoint->timeout = milliseconds;
	return kNMNoError;
}

NMErr tcp_NMFunctionPassThrough(NMEndpointPriv *endpoint, uint32_t selector, void *parameter)
{
	// The selector is judged before the endpoint, so an unknown one gives kNMUnknownPassThrough
	// even with a bad endpoint.
	if (selector != _pass_through_set_debug_proc) return kNMUnknownPassThrough;
	if (!check_endpoint(endpoint)) return kNMParameterErr;
	endpoint->status_proc = parameter;
	return kNMNoError;
}

// The bytes taken, 0 when the socket takes none now, or kNMInternalErr.
int32_t send_on_socket(NMEndpointPriv *endpoint, int which, const void *data, uint32_t size, uint32_t flags)
{
	const int descriptor = endpoint->socket[which];
	if (descriptor < 0)
	{
		log_message(VAEL_HERE, "assert: %s", "inEndpoint->socket[which_socket]!=INVALID_SOCKET");
		return kNMInternalErr;
	}
	uint32_t taken = 0;
	for (;;)
	{
		// MSG_NOSIGNAL turns a write to a closed connection into an error code; without it SIGPIPE
		// would end the process by default.
		const ssize_t count = send(descriptor, static_cast<const uint8_t *>(data) + taken, size - taken, MSG_NOSIGNAL | MSG_DONTWAIT);
		// A hard error hides what was taken before it: the caller gets the error and not the
		// partial count.
		if (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return kNMInternalErr;
		if (count > 0) taken += uint32_t(count);
		// Without kNMBlocking there is a single attempt. With it the loop goes on, waiting up to
		// 100 ms per round, until all is taken or a hard error occurs; there is no overall limit.
		if (taken >= size || !(flags & kNMBlocking)) break;
		pollfd entry = {descriptor, POLLOUT, 0};
		poll(&entry, 1, 100);
	}
	// Watch for writability so the owner hears kNMFlowClear.
	if (taken < size) endpoint->flowBlocked[which] = true;
	return int32_t(taken);
}

// size is the room on entry and the byte count on success; when there is no data it keeps its old
// value.
NMErr receive_on_socket(NMEndpointPriv *endpoint, int which, void *data, uint32_t *size, uint32_t *flags)
{
	if (flags) *flags = 0;
	const int descriptor = endpoint->socket[which];
	if (endpoint->needToDie || descriptor < 0 || !size) return kNMNoDataErr;
	// The mode-3 port bytes are the module's, never the caller's.
	if (which == _stream_socket && endpoint->dynamically_assign_remote_udp_port) return kNMNoDataErr;
	const ssize_t count = recv(descriptor, data, *size, 0);
	if (count == 0)
	{
		// A result of 0 is taken as the end of the connection. The owner gets "no data" now and
		// kNMEndpointDied from a later pass.
		endpoint->needToDie = true;
		return kNMNoDataErr;
	}
	if (count < 0) return kNMNoDataErr;
	*size = uint32_t(count);
	return kNMNoError;
}

// A result below size, 0 included, is no error: the owner sends the rest after kNMFlowClear.
int32_t tcp_NMSend(NMEndpointPriv *endpoint, const void *data, uint32_t size, uint32_t flags)
{
	if (!check_endpoint(endpoint)) return kNMParameterErr;
	return send_on_socket(endpoint, _stream_socket, data, size, flags);
}

NMErr tcp_NMSendDatagram(NMEndpointPriv *endpoint, const void *data, uint32_t size, uint32_t flags)
{
	if (!check_endpoint(endpoint)) return kNMParameterErr;
	const int32_t taken = send_on_socket(endpoint, _datagram_socket, data, size, flags);
	if (taken < 0) return taken;
	// A datagram goes whole or not at all, so the count is turned into a status: 100 of 100 bytes
	// is success, 0 of 100 is kNMFlowErr and the whole datagram must be sent again.
	if (uint32_t(taken) == size) return kNMNoError;
	endpoint->flowBlocked[_datagram_socket] = true;
	return kNMFlowErr;
}

NMErr tcp_NMReceive(NMEndpointPriv *endpoint, void *data, uint32_t *size, uint32_t *flags)
{
	if (!check_endpoint(endpoint)) return kNMParameterErr;
	return receive_on_socket(endpoint, _stream_socket, data, size, flags);
}

NMErr tcp_NMReceiveDatagram(NMEndpointPriv *endpoint, void *data, uint32_t *size, uint32_t *flags)
{
	if (!check_endpoint(endpoint)) return kNMParameterErr;
	return receive_on_socket(endpoint, _datagram_socket, data, size, flags);
}

// Gives procedures of different signatures one type so they fit in one table. A caller must cast
// an entry back to its true type before calling it, so an entry's position in the table has to be
// right.
template <typename proc_type>
net_module_proc as_module_proc(proc_type proc)
{
	return reinterpret_cast<net_module_proc>(proc);
}

} // namespace

// ---------------------------------------------------------------- the table

const net_module_proc tcp_module_procs[NUMBER_OF_MODULE_FUNCTIONS] = {
	as_module_proc(&tcp_NMGetModuleInfo), // kNMGetModuleInfo
	as_module_proc(&tcp_NMOpen), // kNMOpen
	as_module_proc(&tcp_NMClose), // kNMClose
	as_module_proc(&tcp_NMAcceptConnection), // kNMAcceptConnection
	as_module_proc(&tcp_NMRejectConnection), // kNMRejectConnection
	as_module_proc(&tcp_NMIsAlive), // kNMIsAlive
	as_module_proc(&tcp_NMSetTimeout), // kNMSetTimeout
	as_module_proc(&tcp_NMCreateConfig), // kNMCreateConfig
	as_module_proc(&tcp_NMGetConfigLen), // kNMGetConfigLen
	as_module_proc(&tcp_NMGetConfig), // kNMGetConfig
	as_module_proc(&tcp_NMDeleteConfig), // kNMDeleteConfig
	as_module_proc(&tcp_NMIdle), // kNMIdle
	as_module_proc(&tcp_NMFunctionPassThrough), // kNMFunctionPassThrough
	as_module_proc(&tcp_NMInitProtocol), // kNMInitProtocol
	as_module_proc(&tcp_NMShutdownProtocol), // kNMShutdownProtocol
	as_module_proc(&tcp_NMSendDatagram), // kNMSendDatagram
	as_module_proc(&tcp_NMReceiveDatagram), // kNMReceiveDatagram
	as_module_proc(&tcp_NMSend), // kNMSend
	as_module_proc(&tcp_NMReceive), // kNMReceive
	as_module_proc(&tcp_NMBindEnumerationItemToConfig), // kNMBindEnumerationItemToConfig
	as_module_proc(&tcp_NMStartEnumeration), // kNMStartEnumeration
	as_module_proc(&tcp_NMIdleEnumeration), // kNMIdleEnumeration
	as_module_proc(&tcp_NMEndEnumeration), // kNMEndEnumeration
	as_module_proc(&tcp_NMStopAdvertising), // kNMStopAdvertising
	as_module_proc(&tcp_NMStartAdvertising), // kNMStartAdvertising
};

// ---------------------------------------------------------------- configurations

NMErr tcp_NMGetModuleInfo(NMModuleInfo *info)
{
	// The caller states the size of its record beforehand; a smaller one is refused, as the writes
	// below would run past it.
	if (!info || info->size < sizeof(NMModuleInfo)) return kNMModuleInfoTooSmall;
	info->type = kModuleID;
	strlcpy(info->name, "TCP/IP", sizeof(info->name));
	strlcpy(info->copyright, "Vael II network module", sizeof(info->copyright));
	info->maxPacketSize = 1500;
	info->maxEndpoints = kNMNoEndpointLimit;
	info->flags = kNMModuleHasStream | kNMModuleHasDatagram | kNMModuleHasExpedited;
	return kNMNoError;
}

// Defaults are laid down first and a string, if given, then overrides them. That order lets the
// one failure path below dispose of the config whatever went wrong.
NMErr tcp_NMCreateConfig(const char *string, uint32_t game_id, const char *game_name, const void *, uint32_t, NMProtocolConfigPriv **result)
{
	if (result) *result = nullptr;
	NMProtocolConfigPriv *config = static_cast<NMProtocolConfigPriv *>(new_pointer_z(sizeof(NMProtocolConfigPriv)));
	if (!config) return kNMOutOfMemoryErr;
	config->cookie = TCP_CONFIG_COOKIE;
	config->type = kModuleID;
	config->version = TCP_MODULE_VERSION;
	config->gameID = game_id;
	if (game_name) strlcpy(config->name, game_name, sizeof(config->name));
	config->connectionMode = _mode_stream_and_datagram;
	strlcpy(config->host_name, "localhost", sizeof(config->host_name));
	config->host = 0;
	// Spreads games over ports 1024 to 32759: game_id 100000 leaves 4792 after the modulo and
	// gives port 5816.
	config->port = uint16_t(game_id % 31736 + 1024);
	config->enumeration_socket = -1;
	NMErr error = has_control_character(config->name) ? kNMInvalidConfigErr : kNMNoError;
	if (error == kNMNoError && string) error = read_config_string(config, string);
	// Without a result pointer the call merely checks its input: the config is freed and the
	// verdict returned.
	if (error != kNMNoError || !result)
	{
		config->cookie = DEAD_COOKIE;
		dispose_pointer(config);
		return error;
	}
	*result = config;
	return kNMNoError;
}

// Builds the string just to measure it. The terminating zero is not counted, so tcp_NMGetConfig
// needs room for one byte more.
int16_t tcp_NMGetConfigLen(NMProtocolConfigPriv *config)
{
	if (!check_config(config)) return 0;
	build_config_string(config);
	return int16_t(strlen(config->buffer));
}

NMErr tcp_NMGetConfig(NMProtocolConfigPriv *config, char *string, int16_t *length)
{
	if (!check_config(config) || !string || !length || *length < 0) return kNMParameterErr;
	build_config_string(config);
	const size_t built = strlen(config->buffer);
	const size_t room = size_t(*length);
	// With a string of 60 characters, a length of 60 is too small and 61 is enough. In the short
	// case the bytes that fit are copied without a terminator and *length is left alone.
	if (built + 1 > room)
	{
		memcpy(string, config->buffer, room);
		return kNMConfigStringTooSmallErr;
	}
	memcpy(string, config->buffer, built + 1);
	*length = int16_t(built);
	return kNMNoError;
}

NMErr tcp_NMDeleteConfig(NMProtocolConfigPriv *config)
{
	if (!check_config(config)) return kNMParameterErr;
	// The enumeration works on this config, so it has to end before the record is freed.
	if (config->enumerating) tcp_NMEndEnumeration(config);
	config->cookie = DEAD_COOKIE;
	dispose_pointer(config);
	return kNMNoError;
}

// ---------------------------------------------------------------- endpoints

NMErr tcp_NMOpen(NMProtocolConfigPriv *config, NMModuleNotifier notifier, void *context, NMEndpointPriv **result, bool active)
{
	if (result) *result = nullptr;
	if (!check_config(config) || !result) return kNMParameterErr;
	// Only an active open resolves the host name; a listener binds to the host and port already in
	// the config. The resolved address goes into the config itself.
	if (active && config->host_name[0])
	{
		if (parse_ip_address(config->host_name, &config->host, &config->port) != kNMNoError) return kNMAddressNotFound;
	}
	NMEndpointPriv *endpoint = new_endpoint(config->connectionMode, config->version, config->gameID, notifier, context);
	if (!endpoint) return kNMOutOfMemoryErr;
	strlcpy(endpoint->name, config->name, sizeof(endpoint->name));
	NMErr error = create_endpoint_sockets(endpoint, active, config->host, config->port);
	if (error != kNMNoError)
	{
		discard_endpoint(endpoint);
		return error;
	}
	// Must be linked before the wait, since poll_endpoints_once serves only listed endpoints.
	// Other endpoints are served too, so their notifiers can run during this open.
	link_endpoint(endpoint);

	// A listening socket does not become writable, so it would never be marked ready by the poll;
	// it counts as ready once it listens.
	if (!active && endpoint->socket[_stream_socket] >= 0) endpoint->valid_endpoints |= 1u << _stream_socket;
	endpoint->opening_error = kNMNoError;
	const uint32_t wanted = mode_sockets_mask(endpoint);
	const uint32_t start = network_tick_count();
	bool opened = false;
	// The first flag guarantees one pass whatever the clock says.
	for (bool first = true; first || network_ticks_since(start) <= TCP_OPEN_TIMEOUT; first = false)
	{
		// A refused connection shows up here as a pending socket error, which ends the wait early.
		if (socket_has_error(endpoint->socket[_stream_socket])) break;
		poll_endpoints_once();
		if (endpoint->opening_error != kNMNoError) break;
		if ((endpoint->valid_endpoints & wanted) == wanted)
		{
			// A refusal can arrive with the writability that marked the socket ready.
			opened = !socket_has_error(endpoint->socket[_stream_socket]) && !endpoint->needToDie;
			break;
		}
		wait_for_endpoint(endpoint);
	}
	if (!opened)
	{
		// Unlinking comes first: it raises endpointListState, so a walk further up the stack
		// learns that records have gone before this one is freed.
		unlink_endpoint(endpoint);
		discard_endpoint(endpoint);
		return kNMOpenFailedErr;
	}
	// Set only after success: connect requests and data are announced only for a live endpoint, so
	// whatever arrived during the open is reported by later passes.
	endpoint->alive = true;
	*result = endpoint;
	return kNMNoError;
}

NMErr tcp_NMAcceptConnection(NMEndpointPriv *listener, void *, NMModuleNotifier notifier, void *context)
{
	if (!check_endpoint(listener) || listener->socket[_stream_socket] < 0) return kNMParameterErr;
	sockaddr_in peer = {};
	socklen_t peer_length = sizeof(peer);
	// The listener does not block, so an empty queue gives kNMAcceptFailedErr at once.
	const int descriptor = accept(listener->socket[_stream_socket], reinterpret_cast<sockaddr *>(&peer), &peer_length);
	if (descriptor < 0) return kNMAcceptFailedErr;

	NMEndpointPriv *endpoint = new_endpoint(listener->connectionMode, listener->version, listener->gameID, notifier, context);
	if (!endpoint)
	{
		int closing = descriptor;
		close_descriptor(&closing, true);
		return kNMOutOfMemoryErr;
	}
	// An accepted connection is already established, so it skips the opening phase, and failures
	// from now on are reported as deaths.
	endpoint->alive = true;
	endpoint->socket[_stream_socket] = descriptor;
	NMErr error = kNMNoError;
	uint32_t ignored_host;
	uint16_t ignored_port;
	if (!local_address(descriptor, &ignored_host, &ignored_port)) error = kNMInternalErr;
	// Aims at the peer's stream port, which an active opener also uses for its datagram socket.
	// The port bytes received later replace this first assumption.
	if (error == kNMNoError && (endpoint->connectionMode & _mode_datagram_bit))
		error = create_socket(endpoint, _datagram_socket, true, ntohl(peer.sin_addr.s_addr), ntohs(peer.sin_port));
	if (error == kNMNoError && !SetNonBlockingMode(descriptor)) error = kNMInternalErr;
	if (error != kNMNoError)
	{
		discard_endpoint(endpoint);
		return error;
	}
	// Replaces the local address that create_socket recorded for the new datagram socket; accepted
	// endpoints carry the listener's address.
	endpoint->host = listener->host;
	endpoint->port = listener->port;
	strlcpy(endpoint->name, listener->name, sizeof(endpoint->name));
	endpoint->status_proc = listener->status_proc;
	link_endpoint(endpoint);
	// Must precede the event: the notifier may write to the stream at once, and the peer takes the
	// first two bytes for the port.
	if (endpoint->connectionMode == _mode_stream_and_datagram) send_datagram_port(endpoint);
	// The cookie is the listener's context, which lets the owner relate the new endpoint to its
	// listener. The endpoint is not touched afterwards, as the notifier may have closed it.
	raise_event(endpoint, kNMAcceptComplete, kNMNoError, listener->user_context);
	return kNMNoError;
}

NMErr tcp_NMClose(NMEndpointPriv *endpoint, bool orderly)
{
	if (!endpoint) return kNMNoError;
	if (endpoint->cookie != kModuleID)
	{
		log_message(VAEL_HERE, "cookie: 0x%" PRIx32 " != 0x%" PRIx32, endpoint->cookie, kModuleID);
		log_message(VAEL_HERE, "assert: %s", "inEndpoint->cookie==kModuleID");
		return kNMParameterErr;
	}
	// Taken off the list before any event, so a poll started from the notifier does not meet it,
	// and a pass under way sees the counter change.
	unlink_endpoint(endpoint);
	close_descriptor(&endpoint->socket[_datagram_socket], false);
	// An orderly close shuts the stream down normally; otherwise the peer gets a reset.
	close_descriptor(&endpoint->socket[_stream_socket], !orderly);
	if (endpoint->alive)
	{
		raise_event(endpoint, kNMCloseComplete, kNMNoError, nullptr);
		// The context of a live endpoint must be an Endpoint, as it is cast and cleaned up here.
		// The record itself is still valid during the event, but its sockets are already closed.
		clean_up_endpoint(static_cast<Endpoint *>(endpoint->user_context), true);
		endpoint->alive = false;
	}
	endpoint->cookie = DEAD_COOKIE;
	dispose_pointer(endpoint);
	return kNMNoError;
}

// The argument is ignored, as each pass serves the whole list. It stops when a pass finds nothing;
// the limit of 11 keeps a socket that stays ready from holding the caller.
NMErr tcp_NMIdle(NMEndpointPriv *)
{
	for (int pass = 0; pass < 11; ++pass)
		if (!poll_endpoints_once()) break;
	return kNMNoError;
}

void set_tcp_lookup_responder(tcp_lookup_responder_proc responder)
{
	tcp_module_globals.lookup_responder = responder;
}

NMEndpointPriv *tcp_endpoint_list(void)
{
	return tcp_module_globals.endpointList;
}

// Take the value before raising an event and compare it afterwards; a difference means saved
// endpoint pointers may be stale.
uint32_t tcp_endpoint_list_state(void)
{
	return tcp_module_globals.endpointListState;
}

bool SetNonBlockingMode(int descriptor)
{
	const int flags = fcntl(descriptor, F_GETFL, 0);
	// The existing flags are read first and kept, since F_SETFL replaces the whole set.
	return flags >= 0 && fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) == 0;
}
