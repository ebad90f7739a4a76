// The stack's shared vocabulary: the one frame buffer and the fixed places of
// every header in it, the per-call globals through which applications are
// called and answer, the connection records and tables, the configuration,
// the counters and the limits. Every stack file and network program uses it.
//
// The stack works in place: a frame arrives in pkt_buf, net_process builds
// the reply or the next segment over it, and pkt_len says whether anything is
// left to send. Nothing here is reentrant; one thread owns all of it.
//
// Byte order: the host is little-endian. Addresses, ports and every other
// 16-bit protocol value kept in a record stay in network order in memory;
// net_htons swaps where arithmetic needs host order.
#pragma once

#include <array>
#include <bit>
#include <span>

#include "kernel/ek.h"
#include "kernel/types.h"

static_assert(std::endian::native == std::endian::little,
              "the checksum and the address words assume a little-endian host");

// ---------------------------------------------------------------------------
// Sizes and limits. Each one is part of the wire behaviour or of the memory
// budget; the asserts tie the ones that depend on each other.

// One whole Ethernet frame. Larger captured frames are skipped by the driver.
inline constexpr u16 NET_BUF_SIZE = 800;

inline constexpr u16 NET_ETH_HLEN = 14;
inline constexpr u16 NET_IP_HLEN = 20;   // options are never accepted or sent
inline constexpr u16 NET_TCP_HLEN = 20;  // without options
inline constexpr u16 NET_UDP_HLEN = 8;
inline constexpr u16 NET_TCPIP_HLEN = NET_IP_HLEN + NET_TCP_HLEN;  // 40
inline constexpr u16 NET_UDPIP_HLEN = NET_IP_HLEN + NET_UDP_HLEN;  // 28
inline constexpr u16 NET_ARP_FRAME_LEN = 42;                       // header + 28-byte ARP body

// Room for a UDP payload written at app_data (pkt_buf + 42); a larger
// app_send_len is cut to it.
inline constexpr u16 UDP_PAYLOAD_ROOM = NET_BUF_SIZE - NET_ETH_HLEN - NET_UDPIP_HLEN;
static_assert(UDP_PAYLOAD_ROOM == 758);

// Largest segment we send and offer: a full frame minus the 54 header bytes.
// The driver gathers the payload into the frame behind the headers, so a
// larger value would write past pkt_buf.
inline constexpr u16 TCP_MSS = NET_BUF_SIZE - NET_ETH_HLEN - NET_TCPIP_HLEN;
static_assert(TCP_MSS == 746);

// The timestamps option as we send it: two no-operations, kind 8, length
// 10, our clock and the echo. A connection that has it sends that much
// less payload, so every segment still fits the buffer.
inline constexpr u16 TCP_TS_OPTION_LEN = 12;
static_assert(NET_TCP_HLEN + TCP_TS_OPTION_LEN <= 60 && TCP_TS_OPTION_LEN % 4 == 0);

// Advertised window: not the buffer size. Only one segment is taken at a
// time anyway, and a larger window keeps peers from stalling on it.
inline constexpr u16 TCP_WINDOW = 0x8000;
inline constexpr u8 NET_TTL = 255;

// The TCP/IP process runs every connection's clock on this tick.
inline constexpr u32 TCPIP_TICK_MS = 500;

// Retransmission and life-time numbers, in ticks.
inline constexpr u8 TCP_RTO_INIT = 3;            // rto and tcp_timer of an accepted connection
inline constexpr u8 TCP_ACCEPT_RTT_DEV = 4;
inline constexpr u8 TCP_CONNECT_TIMER = 1;       // the first SYN's fallback: its poll was lost
inline constexpr u8 TCP_CONNECT_RTT_DEV = 16;
inline constexpr u8 TCP_BACKOFF_MAX_SHIFT = 4;   // countdown 3 << min(n, 4): 3, 6, 12, 24, 48, 48 ...
inline constexpr u8 TCP_MAX_RETRIES = 8;
inline constexpr u8 TCP_MAX_SYN_RETRIES = 5;     // in SYN-SENT and SYN-RCVD
inline constexpr u8 TCP_TIME_WAIT_TICKS = 120;   // 60 s of TIME-WAIT and FIN-WAIT-2
// RFC 5961: the challenge ACKs one connection sends per tick at most; the
// rest of a flood of forged resets, SYNs and acknowledgements goes
// unanswered. Counted per connection: a count shared by all would tell a
// blind attacker when another connection's peer was challenged.
inline constexpr u8 TCP_CHALLENGE_ACKS_PER_TICK = 5;
// A SYN that finds every slot taken recycles the oldest half-open one, but
// only one that has waited this long for its ACK: a real client's ACK
// comes within its round trip, and a burst of real clients beyond the
// table must not reset each other. Forged SYNs arriving faster than
// TCP_CONNS in this time are met with SYN cookies instead.
inline constexpr u32 TCP_RECYCLE_AGE_MS = 50;
// How far back an acknowledgement may lie and still be taken as an old one
// (RFC 5961's MAX.SND.WND): no window scaling is ever agreed, so no peer's
// window is larger.
inline constexpr u32 TCP_MAX_PEER_WINDOW = 0xFFFF;
// A table taken by one peer: a SYN (or our own connect) that finds no free
// slot takes the oldest connection of the peer holding the most slots, when
// that peer holds at least this many more than the newcomer's address. So
// no single address shuts out the others, and two busy peers settle at an
// equal share rather than taking slots from each other in turn.
inline constexpr u8 TCP_PEER_MARGIN = 2;
// SYN cookies (RFC 4987), for a SYN that finds no slot to take: the counter
// of cookie periods runs at 64 s, an ACK is taken with a cookie of this or
// the previous period, and only while cookies were sent within the last
// two periods. The top two bits of the cookie carry the period's low bits,
// the next two the index of the MSS in TCP_COOKIE_MSS (the largest not
// above the peer's), and the low 28 a keyed hash of the connection, the
// peer's first sequence number, the period and the index.
// Cookies are for a flood: a table at least half of it half-open. One of
// established connections is a crowd, better served by a dropped SYN (the
// client tries again) than by a cookie whose connection would find no slot.
inline constexpr u8 TCP_COOKIE_HALF_OPEN = 20;
inline constexpr u32 TCP_COOKIE_PERIOD_MS = 64 * 1000;
inline constexpr std::array<u16, 4> TCP_COOKIE_MSS = {256, 536, 640, 746};
inline constexpr u32 TCP_COOKIE_HASH_MASK = 0x0FFFFFFF;
static_assert(TCP_COOKIE_MSS[0] < TCP_COOKIE_MSS[1] && TCP_COOKIE_MSS[1] < TCP_COOKIE_MSS[2] &&
              TCP_COOKIE_MSS[2] < TCP_COOKIE_MSS[3] && TCP_COOKIE_MSS[3] == 746);
static_assert((TCP_RTO_INIT << TCP_BACKOFF_MAX_SHIFT) <= 255, "tcp_timer is a u8");
static_assert(TCP_MAX_SYN_RETRIES <= TCP_MAX_RETRIES);

// Ephemeral ports, shared by TCP and UDP (RFC 6056's first algorithm): a
// random port of the dynamic range, then upward from it to the first one no
// record of the kind holds and nobody listens on. Ports that rose from a
// counter told an observer how many connections were made, and every run
// started on the same one, which a server still holding the previous run's
// connection took for that.
inline constexpr u16 NET_PORT_FIRST = 49152;
inline constexpr u16 NET_PORT_LAST = 65535;
static_assert(NET_PORT_FIRST < NET_PORT_LAST);

// Table sizes.
inline constexpr u8 TCP_CONNS = 40;
static_assert(TCP_COOKIE_HALF_OPEN * 2 == TCP_CONNS);
inline constexpr u8 UDP_CONNS = 10;
inline constexpr u8 TCP_LISTEN_PORTS = 40;
inline constexpr u8 ARP_TABLE_SIZE = 8;
// ARP ageing, in ticks of the ARP clock (one per periodic tick, 500 ms): an
// entry unused for 20 minutes is freed; a reply makes a new entry only
// within 5 s of our request for its address, from a table of the last
// ARP_ASKED_SIZE addresses asked for.
inline constexpr u16 ARP_MAX_AGE = 20 * 60 * 1000 / TCPIP_TICK_MS;
inline constexpr u16 ARP_ASK_AGE = 5 * 1000 / TCPIP_TICK_MS;
inline constexpr u8 ARP_ASKED_SIZE = 4;
static_assert(ARP_MAX_AGE == 2400 && ARP_ASK_AGE == 10);
// A frame or request that claims another hardware address for an address
// we know is not believed at once: the known one is asked, unicast, and the
// new one taken only if no answer comes within ARP_CONFIRM_MS. At most one
// such question per entry in that time, however many frames claim it.
inline constexpr u32 ARP_CONFIRM_MS = 1000;
// Packets whose next hop we had to ask for: one per destination waits (the
// latest), and leaves as soon as the answer is learned, instead of being
// lost until its retransmission. As many as requests are remembered; one
// not answered within ARP_ASK_AGE is dropped.
inline constexpr u8 ARP_WAITING_SIZE = ARP_ASKED_SIZE;
static_assert(ARP_WAITING_SIZE >= 1 && ARP_WAITING_SIZE <= 8, "each waiting packet keeps a whole frame");

// ---------------------------------------------------------------------------
// Fixed places in pkt_buf. Every header is read and written here, never
// through a pointer computed from a packet field.
enum : u16 {
  NET_ETH_DST = 0,
  NET_ETH_SRC = 6,
  NET_ETH_TYPE = 12,
  NET_IP = 14,             // start of the IP header
  NET_IP_VHL = 14,         // only 0x45 is accepted and sent
  NET_IP_TOS = 15,
  NET_IP_LEN = 16,         // total length, big-endian
  NET_IP_ID = 18,
  NET_IP_FRAG = 20,        // flags and fragment offset, two bytes
  NET_IP_TTL = 22,
  NET_IP_PROTO = 23,
  NET_IP_CHKSUM = 24,
  NET_IP_SRC = 26,
  NET_IP_DST = 30,
  NET_TRANSPORT = 34,      // start of the TCP/UDP/ICMP header
  NET_TCP_SRCPORT = 34,
  NET_TCP_DSTPORT = 36,
  NET_TCP_SEQ = 38,
  NET_TCP_ACK = 42,
  NET_TCP_OFFSET = 46,     // header length in 32-bit words, high nibble
  NET_TCP_FLAGS = 47,
  NET_TCP_WINDOW = 48,
  NET_TCP_CHKSUM = 50,
  NET_TCP_URGENT = 52,
  NET_TCP_DATA = 54,       // options or payload
  NET_UDP_SRCPORT = 34,
  NET_UDP_DSTPORT = 36,
  NET_UDP_LEN = 38,
  NET_UDP_CHKSUM = 40,
  NET_UDP_DATA = 42,
  NET_ICMP_TYPE = 34,
  NET_ICMP_CODE = 35,
  NET_ICMP_CHKSUM = 36,
};
static_assert(NET_TCP_DATA == NET_ETH_HLEN + NET_TCPIP_HLEN);
static_assert(NET_UDP_DATA == NET_ETH_HLEN + NET_UDPIP_HLEN);

inline constexpr u16 NET_ETHTYPE_IP = 0x0800;
inline constexpr u16 NET_ETHTYPE_ARP = 0x0806;
inline constexpr u8 NET_PROTO_ICMP = 1;
inline constexpr u8 NET_PROTO_TCP = 6;
inline constexpr u8 NET_PROTO_UDP = 17;
// The one port open while host_addr is 0.0.0.0 (RFC 2131's client port).
inline constexpr u16 NET_DHCP_CLIENT_PORT = 68;

// TCP flag bits (byte 47).
enum : u8 {
  TCP_FIN = 0x01,
  TCP_SYN = 0x02,
  TCP_RST = 0x04,
  TCP_PSH = 0x08,
  TCP_ACK = 0x10,
  TCP_URG = 0x20,
};
inline constexpr u8 TCP_CTL = 0x3F;  // the six flags; the rest of the byte is ignored

// ---------------------------------------------------------------------------
// Addresses.

// Two 16-bit words holding the four bytes in network order: w[0] has bytes
// 1 and 2, w[1] bytes 3 and 4. 0.0.0.0 means unset or any, 255.255.255.255
// broadcast. Compared word by word.
struct ip_addr {
  u16 w[2];
};
static_assert(sizeof(ip_addr) == 4);

constexpr ip_addr net_ip(u8 a, u8 b, u8 c, u8 d) {
  return ip_addr{{static_cast<u16>(a | (b << 8)), static_cast<u16>(c | (d << 8))}};
}
constexpr bool net_ip_eq(const ip_addr& a, const ip_addr& b) {
  return a.w[0] == b.w[0] && a.w[1] == b.w[1];
}
constexpr bool net_ip_is_any(const ip_addr& a) { return a.w[0] == 0 && a.w[1] == 0; }
constexpr bool net_ip_is_broadcast(const ip_addr& a) {
  return a.w[0] == 0xFFFF && a.w[1] == 0xFFFF;
}
// Byte i (0..3) of the dotted quad.
constexpr u8 net_ip_byte(const ip_addr& a, u8 i) {
  return static_cast<u8>(a.w[i >> 1] >> ((i & 1) * 8));
}
// 127/8: the host's own loopback, which RFC 1122 (3.2.1.3) keeps off every
// wire.
constexpr bool net_ip_is_loopback(const ip_addr& a) { return net_ip_byte(a, 0) == 127; }
// 224/4 and 240/4: multicast and reserved, never one host.
constexpr bool net_ip_is_multicast(const ip_addr& a) { return net_ip_byte(a, 0) >= 224; }
inline constexpr ip_addr NET_IP_ANY = net_ip(0, 0, 0, 0);
inline constexpr ip_addr NET_IP_BROADCAST = net_ip(255, 255, 255, 255);

// ---------------------------------------------------------------------------
// Connection records. Field order is fixed; the status pages and the state
// hand-over read them as laid out here.

// TCP states, in tcp_state's low four bits. The order is the order of the
// status page's texts below; code compares states only for equality.
enum : u8 {
  TCP_CLOSED = 0,
  TCP_SYN_RCVD = 1,
  TCP_SYN_SENT = 2,
  TCP_ESTABLISHED = 3,
  TCP_FIN_WAIT_1 = 4,
  TCP_FIN_WAIT_2 = 5,
  TCP_CLOSING = 6,
  TCP_TIME_WAIT = 7,
  TCP_LAST_ACK = 8,
};
inline constexpr u8 TCP_STATE_MASK = 0x0F;
// The application takes no new data: incoming data and FINs are neither
// delivered nor acknowledged (the peer sends them again) and the advertised
// window is 0. Programs set and clear it with tcpip_stop and tcpip_restart.
inline constexpr u8 TCP_STOPPED = 0x10;

inline constexpr std::array<const char*, 9> tcp_state_text = {
    "CLOSED",    "SYN-RCVD", "SYN-SENT",  "ESTABLISHED", "FIN-WAIT-1",
    "FIN-WAIT-2", "CLOSING", "TIME-WAIT", "LAST-ACK"};
static_assert(tcp_state_text.size() == TCP_LAST_ACK + 1);

struct tcp_conn {
  ip_addr remote_addr;
  u16 local_port;    // network order
  u16 remote_port;   // network order
  u8 rcv_next[4];    // big-endian: next sequence number expected from the peer
  u8 snd_next[4];    // big-endian: first byte not yet acknowledged by the peer
  u16 unacked_len;   // sent and unacknowledged (1 for a SYN or FIN); 0 = nothing outstanding
  u16 mss;           // largest segment sent now: the peer's window, bounded by initial_mss
  u16 initial_mss;   // agreed at set-up, at most TCP_MSS
  u8 rtt_avg;        // smoothed round-trip time in ticks, scaled by 8
  u8 rtt_dev;        // deviation in ticks, scaled by 4
  u8 rto;            // retransmission time-out in ticks
  u8 tcp_state;      // state in the low nibble, TCP_STOPPED bit
  u8 tcp_timer;      // retransmission countdown; age counter in TIME-WAIT and FIN-WAIT-2
  u8 retries;        // retransmissions of the outstanding data
  u8 owner_pid;      // process receiving the application calls; EK_ID_ALL = none
  void* app_state;   // handed back as the event data of every application call
  // Bookkeeping of the defences against a hostile peer, behind the fields
  // above so that their layout stays as the status pages read it.
  u32 opened;        // clock_ms() when the connection took the slot: a full table gives up the oldest
  u8 challenges;     // challenge ACKs sent in this tick (RFC 5961 wants them rate-limited)
  // Timestamps (RFC 7323), taken when the peer's SYN offers them: every
  // segment but a reset then carries our clock and echoes ts_recent.
  u8 ts_ok;
  u32 ts_recent;     // the peer's timestamp of its latest segment in order
  // Added to our clock in every timestamp we send (RFC 7323 section 7.1):
  // a keyed hash of the connection, so the values tell nobody when we started.
  u32 ts_offset;
  // RFC 1122's delayed ACK: the peer's last segment has not been
  // acknowledged yet. The next one is, at once, and so is a lone one as
  // soon as the input pauses (TCPIP_EV_SEND_ACKS, at the latest the tick).
  // Any segment we send clears it: every one carries the acknowledgement.
  u8 ack_delayed;
};

struct udp_conn {
  ip_addr remote_addr;  // 0.0.0.0 or 255.255.255.255 take datagrams from any sender
  u16 local_port;       // network order; 0 = record free
  u16 remote_port;      // network order; 0 takes any source port
  u8 owner_pid;
  void* app_state;
};

// ARP cache entry. address 0.0.0.0 = free.
struct arp_entry {
  ip_addr addr;
  u8 hw_addr[6];
  u16 time;  // ARP clock when last written or used to send
  // A claim of another hardware address, while the known one is asked.
  u8 claimed_hw[6];
  u8 probing;        // 1 while the question to hw_addr is open
  u8 conflict_logged;
  u32 probe_ms;      // clock_ms() of the last question
};

// A packet waiting for its next hop's hardware address. hop 0.0.0.0 = free.
struct arp_waiting {
  ip_addr hop;
  u16 time;                                 // ARP clock when it was kept
  u16 len;                                  // IP length
  u8 packet[NET_BUF_SIZE - NET_ETH_HLEN];  // from the IP header on
};

// An address we sent an ARP request for. addr 0.0.0.0 = free.
struct arp_ask {
  ip_addr addr;
  u16 time;  // ARP clock when the request went out
};

// ---------------------------------------------------------------------------
// The buffer and the per-call globals. They mean something only during one
// net_process call and the application call it makes.

// Aligned so that checksums read whole 16-bit words, and to an 8-byte
// boundary so the fuzz build can poison exactly the bytes past the packet.
alignas(8) extern u8 pkt_buf[NET_BUF_SIZE];

// Bytes in pkt_buf. From the driver: frame length - 14 for IP, the whole
// frame for ARP. After input: the payload length delivered to the
// application. After any processing: the IP packet to send (0 = nothing).
extern u16 pkt_len;

// The current payload: pkt_buf + 54 for TCP and for packets being built,
// pkt_buf + 42 during a UDP call. While a TCP segment with data is sent it
// points at the application's own data (app_send_data); nothing writes
// through it then, the driver only gathers from it.
extern u8* app_data;
// Set by the application: where its data to send lies, and how much. The
// stack clears app_send_len before every application call.
extern const u8* app_send_data;
extern u16 app_send_len;
// Why the application is called (APPF_*); it writes APPF_CLOSE or APPF_ABORT
// back to give a command.
extern u8 app_flags;
extern tcp_conn* cur_conn;          // null during UDP calls
extern udp_conn* cur_udp_conn;

enum : u8 {
  APPF_ACKED = 0x01,      // the outstanding data was acknowledged
  APPF_NEWDATA = 0x02,    // pkt_len bytes of new data (or a datagram) at app_data
  APPF_REXMIT = 0x04,     // send the same data as before again
  APPF_POLL = 0x08,       // opportunity to send
  APPF_CLOSE = 0x10,      // the peer closed / closing finished; as an answer: close
  APPF_ABORT = 0x20,      // reset or unexpected reply; as an answer: abort
  APPF_CONNECTED = 0x40,  // the connection became established
  APPF_TIMEDOUT = 0x80,   // retransmissions exhausted; the stack sent a reset
};

// ---------------------------------------------------------------------------
// Tables, configuration and counters.

extern std::array<tcp_conn, TCP_CONNS> tcp_conns;
extern std::array<udp_conn, UDP_CONNS> udp_conns;
extern std::array<u16, TCP_LISTEN_PORTS> listen_ports;  // network order, 0 = free
extern std::array<arp_entry, ARP_TABLE_SIZE> arp_table;
extern std::array<arp_ask, ARP_ASKED_SIZE> arp_asked;
extern std::array<arp_waiting, ARP_WAITING_SIZE> arp_waiting_packets;
// Moves on once per periodic tick (arp_tick); ages are differences modulo
// 2^16, far beyond the longest age that counts.
extern u16 arp_clock;

// Read on every packet; written by boot, the packet driver (eth_addr), the
// network setup window and the DHCP client. While host_addr is 0.0.0.0 the
// stack takes, whatever their destination, only UDP datagrams to the DHCP
// client's port: the adapter is shared with its host, and answering pings
// and SYNs meant for that host would put a second, bogus, answer on the LAN.
extern ip_addr host_addr;
extern ip_addr netmask;
extern ip_addr router_addr;
extern u8 eth_addr[6];

// Initial sequence numbers (net/tcp_isn.cpp, RFC 6528): a 4 us clock plus
// a keyed hash of the connection's addresses and ports. The secret is drawn
// from the host's random source by net_init; nothing else of it is kept.
inline constexpr std::size_t TCP_ISN_SECRET_LEN = 16;
inline constexpr u32 TCP_ISN_STEPS_PER_MS = 250;  // 4 us per step, as RFC 6528 suggests
extern u8 tcp_isn_secret[TCP_ISN_SECRET_LEN];
void tcp_isn_seed();
// The first sequence number of a connection; addresses and ports as kept in
// the records (network order).
[[nodiscard]] u32 tcp_isn(const ip_addr& local, u16 local_port, const ip_addr& remote, u16 remote_port);
// SipHash-2-4 of msg under a 16-byte key.
[[nodiscard]] std::uint64_t net_siphash(const u8* key, std::span<const u8> msg);
// The keyed hash of a connection's addresses and ports (as kept in the
// records) with two more words, under the ISN secret: the ISN, the
// timestamps offset and the SYN cookies each use their own tag.
[[nodiscard]] u32 tcp_tuple_hash(const ip_addr& local, u16 local_port, const ip_addr& remote, u16 remote_port,
                                 u32 tag, u32 extra);
// The tags of tcp_tuple_hash's uses.
enum : u32 {
  NET_HASH_ISN = 0,
  NET_HASH_TS_OFFSET = 1,
  NET_HASH_COOKIE = 2,
  NET_HASH_IP_ID = 3,
};
// IP identification: the number of datagrams built so far. What goes into a
// header is a keyed hash of it (net_ip_complete), so an observer learns
// neither how much we send nor to whom from the numbers.
extern u32 net_ip_id;
// The last ephemeral port handed out, host order (0 before the first).
extern u16 net_last_port;

// ---------------------------------------------------------------------------
// Entry points.

enum : u8 {
  NET_MODE_INPUT = 1,  // an IP packet at pkt_buf + 14, pkt_len = its received length
  NET_MODE_TIMER = 2,  // cur_conn = a slot of tcp_conns: its periodic processing
  NET_MODE_POLL = 3,   // cur_conn = a connection: poll its application
  NET_MODE_UDP = 4,    // cur_udp_conn = a slot of udp_conns: let its owner send
  NET_MODE_WINDOW = 5, // cur_conn = a connection: tell the peer our window (after a restart)
  NET_MODE_ACK = 6,    // cur_conn = a connection: send the ACK it holds back, if any
};

// Clears the tables (all TCP records closed, listening slots and UDP records
// free, the ARP table and its requests empty), resets the port counter and
// draws the ISN secret. Other record fields stay.
void net_init();

// The engine. Leaves in pkt_len the IP packet to send (0 = nothing); the
// caller hands a non-zero result to tcpip_output.
void net_process(u8 mode);

// Why no connection may be made to a, or null when one may: a loopback
// address (nothing of ours answers there, and it must not reach the wire),
// 0.0.0.0, or a broadcast or multicast address (RFC 1122 4.2.3.10), our
// subnet's broadcast included. The text is for the user.
[[nodiscard]] const char* net_addr_refused(const ip_addr& a);
// Whether a packet with these addresses is dropped from the wire, or never
// sent to it: a loopback address on either side, 0.0.0.0 as the
// destination, or a source that no single host has (0.0.0.0, broadcast,
// multicast). A broadcast destination stays for the DHCP client.
[[nodiscard]] bool net_addrs_martian(const ip_addr& src, const ip_addr& dst);

// Connection calls; programs use the tcpip_ wrappers, which bind the result.
// tcp_connect: null when no slot is free or net_addr_refused refuses addr.
tcp_conn* tcp_connect(const ip_addr* addr, u16 port);
void tcp_listen(u16 port);
void tcp_unlisten(u16 port);
udp_conn* udp_new(const ip_addr* addr, u16 port);     // null when all 10 are in use
// Lets a stopped connection take data again: clears TCP_STOPPED. True when
// the peer has yet to hear that the window is open, which it must when the
// bit was set and it may still send (ESTABLISHED, FIN-WAIT-1, FIN-WAIT-2),
// or it waits for its persist timer. With `answering` (c is cur_conn, inside
// its own application call) the answer to that call carries the window,
// as a pure ACK if the call sends nothing else, and the result is false.
[[nodiscard]] bool tcp_restart(tcp_conn* c, bool answering);

// Checksums and byte order.
constexpr u16 net_htons(u16 v) { return static_cast<u16>((v << 8) | (v >> 8)); }
// One's-complement sum of the range read as little-endian words (the byte at
// the lower address is the low byte); an odd last byte is added alone. The
// complement stored little-endian is the correct Internet checksum, and a
// range holding a correct checksum sums to 0xFFFF.
[[nodiscard]] u16 net_chksum(const void* data, u16 len);
[[nodiscard]] u16 ip_chksum();   // the 20-byte IP header at pkt_buf + 14
// TCP pseudo-header, the header at pkt_buf + 34 and (IP length - 40) bytes
// at app_data. The caller guarantees IP length >= 40 and that app_data holds
// that many bytes (inside pkt_buf on input).
[[nodiscard]] u16 tcp_chksum();
// A received UDP datagram's sum: pseudo-header, header and payload, its
// length the IP length - 20 (>= 8, inside pkt_buf). 0xFFFF when it is right.
[[nodiscard]] u16 udp_chksum();
// net_seq_acc = seq + n modulo 2^32, both big-endian; returns net_seq_acc.
// Callers copy or compare the result at once: the next call overwrites it.
extern u8 net_seq_acc[4];
const u8* seq_add(const u8* seq, u16 n);

// Big-endian 16-bit field of pkt_buf.
inline u16 net_get16(u16 off) { return static_cast<u16>((pkt_buf[off] << 8) | pkt_buf[off + 1]); }
inline void net_put16(u16 off, u16 v) {
  pkt_buf[off] = static_cast<u8>(v >> 8);
  pkt_buf[off + 1] = static_cast<u8>(v);
}

// A packet built in place is about to reach `end` bytes into pkt_buf, past
// the packet it answers. The fuzz build poisons the bytes past a received
// packet so that reading them is caught; a builder that writes there first
// says so with this call. Elsewhere it does nothing.
void net_buf_claim(u16 end);

// Completes the IP header of a UDP or TCP packet the stack built: 0x45, TOS
// 0, fragment word 0, TTL 255, the next identification, the header checksum.
// The caller has set total length, protocol and addresses.
void net_ip_complete();

// ARP, called by the packet driver only. arp_input: a received ARP frame in
// pkt_buf with pkt_len = frame length; leaves a 42-byte reply or 0.
// arp_output: an IP packet at pkt_buf + 14 with pkt_len = its length; puts
// the Ethernet header in front (pkt_len += 14) or replaces the packet by a
// 42-byte ARP request for the next hop.
void arp_input();
void arp_output();
void arp_learn(const ip_addr& addr, const u8* hw_addr);
// After arp_input (and the sending of its reply): a packet that waited for
// an address now known, put in pkt_buf as a whole frame (pkt_len its
// length) and given up from the queue; false when none is left. The driver
// sends each in turn.
[[nodiscard]] bool arp_take_waiting();
// One periodic tick of the ARP clock: entries unused for ARP_MAX_AGE and
// requests older than ARP_ASK_AGE are forgotten.
void arp_tick();

// ---------------------------------------------------------------------------
// TCP, reached only through net_process (built in net/tcp*.cpp).
//
// tcp_input: NET_MODE_INPUT found IP protocol 6 after all IP checks passed.
//   On entry pkt_len = the IP total length, already bounded to
//   NET_TCPIP_HLEN <= pkt_len <= NET_BUF_SIZE - 14, Ethernet padding gone;
//   app_data = pkt_buf + 54. Checks the TCP checksum and everything else
//   itself (data offset, options, urgent pointer: nothing may be read or
//   written outside pkt_buf). A slot taken by a passive open forgets its old
//   owner_pid (EK_ID_ALL) and app_state (null): it is bound when it becomes
//   established. Leaves pkt_len = the IP packet to send, or 0.
// tcp_periodic: NET_MODE_TIMER with cur_conn = a slot of tcp_conns; one
//   tick of that slot (the ISN increment included). Leaves pkt_len.
// tcp_poll: NET_MODE_POLL with cur_conn set (may be any record); sends the
//   first SYN of a connection opened since (SYN-SENT, nothing sent yet),
//   and calls the application only in ESTABLISHED with nothing outstanding.
//   Leaves pkt_len.
// tcp_window: NET_MODE_WINDOW with cur_conn set: a pure ACK that tells the
//   peer our window, in the states it may still send in and only while the
//   connection is not stopped; no application call. Leaves pkt_len.
// tcp_ack_delayed_now: NET_MODE_ACK with cur_conn set: the pure ACK the
//   connection holds back (ack_delayed), or nothing. Leaves pkt_len.
// The first three make application calls through tcpip_app_call (below),
// which skips connections without an owner (owner_pid EK_ID_ALL).
void tcp_input();
void tcp_periodic();
void tcp_poll();
void tcp_window();
void tcp_ack_delayed_now();

// ---------------------------------------------------------------------------
// The engine's calls upward, answered by the TCP/IP process
// (net/tcpip.cpp). The first, made by IP (UDP) and TCP processing, delivers the
// application call described by app_flags to the owner of cur_conn (or of
// cur_udp_conn when cur_conn is null). An APPF_CONNECTED call first binds
// the connection to the listener of its port. A connection without an owner
// gets no call; one that became established without owner or listener is
// answered with APPF_ABORT, so no slot lingers unserved.
void tcpip_app_call();
// A connection holds back the ACK of a segment (ack_delayed): the TCP/IP
// process is to send it in its next turn, when no further segment came in
// meanwhile whose ACK covers both.
void tcpip_ack_held();
// For a passive open: whether the program listening on port holds new
// connections (tcpip_hold), so that they start stopped.
[[nodiscard]] bool tcpip_held(u16 port);
