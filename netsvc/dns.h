// The resolver: the process "DNS resolver" keeps four host names, asks one
// configured server for their IPv4 addresses over UDP port 53, retries on a
// growing schedule, and tells every process (the broadcast dns_found_event,
// with the entry's name as data) when a name is resolved or has failed.
// Programs never wait in here: dns_lookup, then dns_query if it is not known,
// then wait for the event that names it and dns_lookup again (null = failed).
#pragma once

#include <array>
#include <span>

#include "kernel/ek.h"
#include "net/net.h"

enum : u8 {
  DNS_UNUSED = 0,
  DNS_NEW = 1,
  DNS_ASKING = 2,
  DNS_DONE = 3,
  DNS_ERROR = 4,
};

inline constexpr u8 DNS_ENTRIES = 4;
// Names are cut to this many characters (the entry keeps a terminator too).
inline constexpr u8 DNS_NAME_MAX = 32;
// Queries per name, the first included, before it fails.
inline constexpr u8 DNS_MAX_QUERIES = 8;
inline constexpr u16 DNS_PORT = 53;
// A query is the 12-byte header, the labels (one length byte per part, so at
// most one byte more than the name) and the root, type and class: its length
// fits the one byte it is kept in.
inline constexpr u16 DNS_QUERY_MAX = 12 + DNS_NAME_MAX + 1 + 5;
static_assert(DNS_QUERY_MAX <= 255);

struct dns_entry {
  u8 state;
  u8 countdown;  // polls left before the next query
  u8 retries;    // queries sent after the first
  u8 sequence;   // query counter when filled; the oldest is replaced first
  u8 error;      // response code of a failed answer
  char name[DNS_NAME_MAX + 1];
  ip_addr address;
  // RFC 5452: identification and source port of this entry's queries, both
  // drawn at random when asking starts (and again for a new server), the
  // same for its repeats so that a late answer still counts. An answer
  // must come to that port, carry that id and ask this entry's name.
  u16 query_id;
  u16 query_port;  // network order
};

// The resolver's source ports are drawn from here; the ephemeral ports of
// the stack (below 32000) never meet them.
inline constexpr u16 DNS_PORT_FIRST = 32768;

extern std::array<dns_entry, DNS_ENTRIES> dns_table;
extern u8 dns_found_event;
extern ek_process dns_process;

// Event of dns_process: a new server address (data points at the copy).
inline constexpr u8 DNS_EV_SET_SERVER = 0;

// Boot: launches the resolver, empties the table, allocates dns_found_event.
void dns_start(ek_data arg);
// Puts the name into the table (replacing the oldest entry when all four are
// taken) and prompts a query at once if a server is set.
void dns_query(const char* name);
// The address of the first resolved entry of exactly this name, else null
// (also while it is being asked and after it failed).
[[nodiscard]] const ip_addr* dns_lookup(const char* name);
// The configured server's address, or null while none is set.
[[nodiscard]] const ip_addr* dns_server();
// Copies the address and hands it to the resolver, which opens a new UDP
// record to it; pending names continue with the new server.
void dns_set_server(const ip_addr* addr);

// Message level, used by the process and by tests.

// Builds a query for name with identification id into out; returns its
// length, or 0 if it does not fit. Empty labels ("a..b", a trailing ".")
// are left out: a zero length byte would end the name early.
[[nodiscard]] u16 dns_build_query(std::span<u8> out, u16 id, const char* name);

enum dns_answer_kind : u8 {
  DNS_ANSWER_MALFORMED,   // shorter than a header, or a name or record runs past the end
  DNS_ANSWER_ERROR,       // non-zero response code
  DNS_ANSWER_ADDRESS,     // an A record of class IN with four bytes of data
  DNS_ANSWER_NO_ADDRESS,  // well formed, but no such record
};

struct dns_answer {
  u16 id;
  u8 rcode;
  std::array<u8, 4> address;
};

// True when msg's one question is the A/IN question that dns_build_query
// makes of name (its labels compared without regard to case, as DNS does).
[[nodiscard]] bool dns_answer_asks(std::span<const u8> msg, const char* name);

// Reads an answer without ever looking past the end of msg. id is filled
// whenever the header is there, rcode and address as far as found.
[[nodiscard]] dns_answer_kind dns_parse_answer(std::span<const u8> msg, dns_answer* out);
