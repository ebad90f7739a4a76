// DHCP client (RFC 2131, reduced to DISCOVER / OFFER / REQUEST / ACK): gets
// the host address, netmask, router and DNS server from a server on the LAN
// and writes them into the stack's configuration and the resolver. It runs
// inside the process of the DHCP window, as a resumable routine driven by
// the application calls of its one UDP record; no lease handling, no
// renewal.
#pragma once

#include <array>
#include <span>

#include "kernel/clock.h"
#include "net/net.h"

enum : u8 {
  DHCP_IDLE = 0,
  DHCP_REQUESTED = 1,
  DHCP_OFFERED = 2,
  DHCP_ACKED = 3,
};

// DHCP message types (option 53).
enum : u8 {
  DHCP_DISCOVER = 1,
  DHCP_OFFER = 2,
  DHCP_REQUEST = 3,
  DHCP_ACK = 5,
  DHCP_NAK = 6,
};

inline constexpr u16 DHCP_SERVER_PORT = 67;
inline constexpr u16 DHCP_CLIENT_PORT = 68;
inline constexpr u16 DHCP_MESSAGE_LEN = 300;
inline constexpr u16 DHCP_OPTIONS_AT = 240;
inline constexpr u32 DHCP_RETRY_MS = 2000;
static_assert(DHCP_MESSAGE_LEN <= UDP_PAYLOAD_ROOM);

// Event the routine posts to its own process when the configuration is in,
// with &dhcp as data (which tells it from any other event 0).
inline constexpr u8 DHCP_EV_CONFIGURED = 0;

struct dhcp_client {
  u8 state;
  u16 step;      // the routine's resume point
  timer retry;
  u32 xid;       // drawn at random for each exchange
  // From the offer, applied only at the end. A value the offer lacks stays
  // as an earlier offer left it (0.0.0.0 the first time).
  ip_addr offered;
  ip_addr netmask;
  ip_addr router;
  ip_addr dns;
  ip_addr server_id;
  udp_conn* conn;
  char* status;  // the window's status text, written on completion
  u16 status_size;
};

extern dhcp_client dhcp;

// Resets the client and opens its record (to 255.255.255.255 port 67 from
// port 68) in the calling process; returns it or null. status receives
// "Configured." when the configuration has been applied.
udp_conn* dhcp_init(std::span<char> status);
// Starts an exchange while idle or after a completed one (not while one is
// under way): host_addr becomes 0.0.0.0 so that replies to any address are
// taken, and a poll is asked for.
void dhcp_request();
// The client routine, for every tcpip_event of the owning process;
// RSOCK_WAITING or RSOCK_DONE (configuration applied).
u8 dhcp_run();

// Message level, used by the routine and by tests.

// Builds a DISCOVER or REQUEST of DHCP_MESSAGE_LEN bytes into out (which must
// hold them); returns the length.
u16 dhcp_build(std::span<u8> out, u8 type, u32 xid, const dhcp_client& c);

struct dhcp_reply {
  u8 type;  // option 53, 0 if absent
  ip_addr yiaddr;
  // Bit per option found: 1 netmask, 2 router, 4 DNS server, 8 server id.
  u8 found;
  ip_addr netmask;
  ip_addr router;
  ip_addr dns;
  ip_addr server_id;
};
enum : u8 {
  DHCP_FOUND_NETMASK = 1,
  DHCP_FOUND_ROUTER = 2,
  DHCP_FOUND_DNS = 4,
  DHCP_FOUND_SERVER_ID = 8,
};

// Reads a reply without looking past the end of msg. Returns its message
// type, or 0 when it is no DHCP reply (op 2, the magic cookie) carrying xid.
[[nodiscard]] u8 dhcp_parse_reply(std::span<const u8> msg, u32 xid, dhcp_reply* out);
