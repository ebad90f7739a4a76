// The stack's shared state: the frame buffer, the per-call globals, the
// tables, the configuration and the counters, and net_init which clears them.
#include "net/net.h"

#if defined(VELMORA_FUZZ_POISON)
#include <sanitizer/asan_interface.h>
#endif

alignas(8) u8 pkt_buf[NET_BUF_SIZE];
u16 pkt_len;
u8* app_data;
const u8* app_send_data;
u16 app_send_len;
u8 app_flags;
tcp_conn* cur_conn;
udp_conn* cur_udp_conn;

std::array<tcp_conn, TCP_CONNS> tcp_conns;
std::array<udp_conn, UDP_CONNS> udp_conns;
std::array<u16, TCP_LISTEN_PORTS> listen_ports;
std::array<arp_entry, ARP_TABLE_SIZE> arp_table;
std::array<arp_ask, ARP_ASKED_SIZE> arp_asked;
std::array<arp_waiting, ARP_WAITING_SIZE> arp_waiting_packets;
u16 arp_clock;

ip_addr host_addr;
ip_addr netmask;
ip_addr router_addr;
u8 eth_addr[6];

u32 net_ip_id;
u16 net_last_port;

void net_init() {
  listen_ports.fill(0);
  for (tcp_conn& c : tcp_conns) c.tcp_state = TCP_CLOSED;
  // Port 0 alone frees a record: udp_input and udp_poll test it before they look at the other,
  // stale fields.
  for (udp_conn& c : udp_conns) c.local_port = 0;
  net_last_port = 0;
  arp_table = {};
  arp_asked = {};
  // A zero hop is enough to free the slot; the 786-byte packet copies keep their old bytes.
  for (arp_waiting& w : arp_waiting_packets) w.hop = NET_IP_ANY;
  arp_clock = 0;
  tcp_isn_seed();
}

void net_buf_claim(u16 end) {
#if defined(VELMORA_FUZZ_POISON)
  // Opens everything from the start of the buffer up to end, capped at its 800 bytes;
  // fw_time_exceeded, for one, claims 14 + 20 + 8 + 28 = 70.
  ASAN_UNPOISON_MEMORY_REGION(pkt_buf, end < NET_BUF_SIZE ? end : NET_BUF_SIZE);
#else
  (void)end;
#endif
}
