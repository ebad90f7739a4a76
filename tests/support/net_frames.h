// Frame building and a wire for the stack's tests.
//
// Builders make Ethernet, IPv4, ICMP echo, UDP and TCP (with options)
// packets with correct checksums; a case changes only the fields it is
// about. netf_tcp_from/netf_ip_from start a segment from a connection record
// (the peer's next segment: seq = rcv_next, ack = snd_next + unacked_len).
//
// The wire: netf_boot brings up the kernel, the TCP/IP process and the real
// packet driver on the memory link (drivers/pktdrv_mem.h). Every frame the
// driver sends is recorded in netf_sent; netf_receive hands a frame to the
// driver's receive path as its poll handler reads it from the link.
//
// Test applications (netf_app) are kernel processes that record every
// application call and answer through a hook.
//
// Nothing here uses GoogleTest, so the fuzz target can build it as well.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "kernel/ek.h"
#include "net/net.h"

using netf_bytes = std::vector<u8>;

// ---------------------------------------------------------------------------
// Builders. Ports and numbers are given in host order.

inline constexpr u8 NETF_PEER_MAC[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x22};
inline constexpr u8 NETF_OWN_MAC[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x11};
inline constexpr ip_addr NETF_HOST = net_ip(10, 10, 0, 11);
inline constexpr ip_addr NETF_PEER = net_ip(10, 10, 0, 2);
inline constexpr ip_addr NETF_ROUTER = net_ip(10, 10, 0, 1);

struct netf_ip {
  ip_addr src = NETF_PEER;
  ip_addr dst = NETF_HOST;
  u8 proto = NET_PROTO_TCP;
  u8 ttl = 64;
  u16 id = 0x1234;
  u16 frag = 0;         // flags and fragment offset word
  u8 vhl = 0x45;        // another value gets a header of (vhl & 0x0F) words
  u8 tos = 0;
  int total_len = -1;   // -1: header + payload
  bool bad_checksum = false;
};

// IP packet (no Ethernet header) with a correct header checksum.
netf_bytes netf_ipv4(const netf_ip& h, std::span<const u8> payload);

// Ethernet frame around a payload.
netf_bytes netf_eth(const u8* dst, const u8* src, u16 type, std::span<const u8> payload);

// A broadcast ARP request from from_mac / from asking for target.
netf_bytes netf_arp_request(const u8* from_mac, ip_addr from, ip_addr target);

// ICMP message (type, code 0, checksum, id, sequence, data).
netf_bytes netf_icmp_echo(u8 type, u16 id, u16 seq, std::span<const u8> data);

// UDP datagram (header + payload); checksum 0, length from the payload.
netf_bytes netf_udp(u16 src_port, u16 dst_port, std::span<const u8> payload);

struct netf_tcp {
  u16 src_port = 40000;
  u16 dst_port = 80;
  u32 seq = 1000;
  u32 ack = 0;
  u8 flags = TCP_SYN;
  u16 window = 8192;
  u16 urgent = 0;
  netf_bytes options;       // padded with zeros to a multiple of 4
  int data_offset = -1;     // -1: 5 + options; else written as given (words)
  bool bad_checksum = false;
};

// TCP segment inside an IP packet, TCP checksum over the pseudo-header.
netf_bytes netf_tcp_packet(const netf_ip& ip, const netf_tcp& t, std::span<const u8> payload = {});
// The MSS option (kind 2, length 4).
netf_bytes netf_mss_option(u16 mss);

// The peer's view of a connection record.
netf_ip netf_ip_from(const tcp_conn& c);
netf_tcp netf_tcp_from(const tcp_conn& c);

netf_bytes netf_text(const char* s);
u32 netf_seq(const u8* be);           // 4 big-endian bytes
void netf_put_seq(u8* be, u32 v);

// ---------------------------------------------------------------------------
// The wire.

struct netf_frame {
  netf_bytes bytes;  // the whole Ethernet frame as it would be sent
  u16 get16(u16 off) const { return static_cast<u16>((bytes.at(off) << 8) | bytes.at(off + 1)); }
  u32 get32(u16 off) const { return (static_cast<u32>(get16(off)) << 16) | get16(off + 2); }
  u8 at(u16 off) const { return bytes.at(off); }
  u16 tcp_payload_len() const;
  netf_bytes tcp_payload() const;
  netf_bytes udp_payload() const;
};

extern std::vector<netf_frame> netf_sent;    // everything the driver sent
extern std::vector<std::string> netf_log;    // debug-log lines, newline removed
extern u32 netf_now_ms;                      // the injected clock

// ek_init, the TCP/IP process and the driver (their start events handled),
// configuration host 10.10.0.11/24 router 10.10.0.1, eth_addr NETF_OWN_MAC,
// the peer NETF_PEER learned in the ARP table, empty capture and log. The
// initial sequence number stays as net_init seeded it.
void netf_boot();
// Stops capturing the log (restores the host output) and the clock.
void netf_shutdown();

// The driver for adapter NETF_ADAPTER: publish it (netf_boot does), or
// take it away (ek_finish of its process, the link left open) to show the
// stack keeps running without one.
inline constexpr const char* NETF_ADAPTER = "10.10.0.1";
void netf_driver_publish();
void netf_driver_stop();

// One frame through the driver's receive path: Ethernet type 0x0800 to
// tcpip_input, 0x0806 to arp_input (its reply is recorded in netf_sent),
// other types ignored. Frames above 800 bytes, shorter than an Ethernet
// header or sent from eth_addr are dropped.
void netf_receive(std::span<const u8> frame);
// An IP packet from the peer, wrapped in an Ethernet frame and received.
void netf_receive_ip(std::span<const u8> ip_packet);

// Advance the clock by n ticks of 500 ms, running the kernel after each.
void netf_ticks(int n);
// Run queued events until the queue is empty (bounded).
void netf_run();

// ---------------------------------------------------------------------------
// Test applications.

struct netf_call {
  u8 flags;           // app_flags at the call
  tcp_conn* conn;     // cur_conn
  udp_conn* udp;      // cur_udp_conn (meaningful when conn is null)
  void* state;        // the event data
  netf_bytes data;    // pkt_len bytes at app_data when APPF_NEWDATA
};

struct netf_app {
  ek_process proc;
  std::vector<netf_call> calls;
  // Runs inside each application call after it was recorded; may set
  // app_send_data/app_send_len/app_flags like a real program.
  std::function<void(netf_app&)> answer;
  u8 id() const { return proc.id; }
};

// Launches a recording process (up to 4 at a time, reset by netf_boot).
netf_app& netf_app_launch(const char* name);
// Runs fn as if app's process called it (ek_current = app).
void netf_as(netf_app& app, const std::function<void()>& fn);
// Ends app's process (every other process hears EK_EV_EXITED).
void netf_app_exit(netf_app& app);
