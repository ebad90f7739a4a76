// The connection calls: opening a TCP connection on an ephemeral port,
// listening and no longer listening on a port, restarting a stopped
// connection, and a new UDP record. The TCP/IP process wraps each of them
// and binds the result to its caller.
#include <cstring>

#include "kernel/clock.h"
#include "kernel/log.h"
#include "net/tcp.h"
#include "platform/platform.h"

namespace {

tcp_conn* tcp_fresh(tcp_conn* c) {
  // An ACK an earlier connection of the slot held back is not this one's.
  if (c != nullptr) c->ack_delayed = 0;
  return c;
}

}  // namespace

tcp_conn* tcp_take_slot() {
  for (tcp_conn& c : tcp_conns) {
    if (tcp_state_of(c) == TCP_CLOSED) return tcp_fresh(&c);
  }
  tcp_conn* oldest = nullptr;
  for (tcp_conn& c : tcp_conns) {
    if (tcp_state_of(c) == TCP_TIME_WAIT && (oldest == nullptr || c.tcp_timer > oldest->tcp_timer)) {
      oldest = &c;
    }
  }
  return tcp_fresh(oldest);
}

namespace {

u8 tcp_slots_of(const ip_addr& a) {
  u8 n = 0;
  for (const tcp_conn& c : tcp_conns) {
    if (tcp_state_of(c) != TCP_CLOSED && net_ip_eq(c.remote_addr, a)) ++n;
  }
  return n;
}

bool tcp_older(const tcp_conn& a, const tcp_conn* b, u32 now) { return b == nullptr || now - a.opened > now - b->opened; }

// The half-open connection a newcomer may take: the oldest that has waited
// TCP_RECYCLE_AGE_MS for its ACK, or, for a newcomer that has proved its
// address (a SYN cookie's ACK, our own connect), the oldest of any age:
// in a flood every half-open slot is younger than that, and none has
// proved anything. Oldest by the clock, not by tcp_timer: within one tick
// a flood leaves every half-open slot with the same countdown, and the
// newest one, the real client's perhaps, would be taken again and again.
tcp_conn* tcp_half_open_victim(bool verified, u32 now) {
  tcp_conn* v = nullptr;
  for (tcp_conn& h : tcp_conns) {
    if (tcp_state_of(h) != TCP_SYN_RCVD) continue;
    if ((verified || now - h.opened >= TCP_RECYCLE_AGE_MS) && tcp_older(h, v, now)) v = &h;
  }
  return v;
}

// The connection a newcomer from `peer` takes when no slot is free: a
// FIN-WAIT-2 one (everything we sent has arrived; only the peer's FIN is
// missing, and a client that never sends it must not hold the slot for a
// minute), a half-open one (above), else the oldest connection of the peer
// holding the most slots, if that holds TCP_PEER_MARGIN more than the
// newcomer's address. Null when none may go.
tcp_conn* tcp_victim(const ip_addr& peer, bool verified) {
  u32 now = clock_ms();
  tcp_conn* v = nullptr;
  for (tcp_conn& c : tcp_conns) {
    if (tcp_state_of(c) == TCP_FIN_WAIT_2 && (v == nullptr || c.tcp_timer > v->tcp_timer)) v = &c;
  }
  if (v != nullptr) return v;
  if ((v = tcp_half_open_victim(verified, now)) != nullptr) return v;
  u8 mine = tcp_slots_of(peer);
  const tcp_conn* busiest = nullptr;
  u8 most = 0;
  for (const tcp_conn& c : tcp_conns) {
    if (tcp_state_of(c) == TCP_CLOSED || net_ip_eq(c.remote_addr, peer)) continue;
    u8 n = tcp_slots_of(c.remote_addr);
    if (n > most) {
      most = n;
      busiest = &c;
    }
  }
  if (busiest == nullptr || most < mine + TCP_PEER_MARGIN) return nullptr;
  for (tcp_conn& c : tcp_conns) {
    if (tcp_state_of(c) != TCP_CLOSED && net_ip_eq(c.remote_addr, busiest->remote_addr) && tcp_older(c, v, now)) v = &c;
  }
  return v;
}

// Gives the connection up for a newcomer, without a word to its peer (the
// peer hears a reset when it next sends). Its program is told as when the
// connection times out (FIN-WAIT-2) or is reset (the rest). This may happen
// inside another program's call (a connect), and the program told may use
// the buffer: the buffer and the call's values are all put back.
void tcp_evict(tcp_conn& v) {
  u8 state = tcp_state_of(v);
  tcp_set_state(v, TCP_CLOSED);
  log_line(state == TCP_FIN_WAIT_2 ? "tcp: full table, gave up a connection in FIN-WAIT-2."
                                   : "tcp: full table, gave up the oldest connection of the busiest peer.");
  // The packet in the buffer ends where its IP length says (input bounded
  // that by what arrived); nothing past it is read.
  u8 buf[NET_BUF_SIZE];
  const u16 ip_len = net_get16(NET_IP_LEN);
  const u16 kept = ip_len < NET_BUF_SIZE - NET_ETH_HLEN ? static_cast<u16>(NET_ETH_HLEN + ip_len) : NET_BUF_SIZE;
  std::memcpy(buf, pkt_buf, kept);
  const u16 len = pkt_len;
  u8* data = app_data;
  const u8* send_data = app_send_data;
  const u16 send_len = app_send_len;
  const u8 flags = app_flags;
  tcp_conn* conn = cur_conn;
  udp_conn* udp = cur_udp_conn;
  const bool owed = tcp_ack_owed;
  cur_conn = &v;
  pkt_len = 0;
  tcp_notify(state == TCP_FIN_WAIT_2 ? APPF_TIMEDOUT : APPF_ABORT);
  std::memcpy(pkt_buf, buf, kept);
  pkt_len = len;
  app_data = data;
  app_send_data = send_data;
  app_send_len = send_len;
  app_flags = flags;
  cur_conn = conn;
  cur_udp_conn = udp;
  tcp_ack_owed = owed;
}

}  // namespace

tcp_conn* tcp_take_slot_for(const ip_addr& peer, bool verified) {
  // A program told that its connection is gone may open another at once
  // and be handed a slot: the choice is made again after every call.
  for (u8 round = 0; round < 4; ++round) {
    if (tcp_conn* c = tcp_take_slot()) return c;
    tcp_conn* v = tcp_victim(peer, verified);
    if (v == nullptr) return nullptr;
    // A half-open slot has no owner yet, so nobody is told; its peer (if it
    // was a real one) hears a reset when its ACK arrives.
    if (tcp_state_of(*v) == TCP_SYN_RCVD) {
      log_line("tcp: recycled the oldest half-open connection.");
      return tcp_fresh(v);
    }
    tcp_evict(*v);
  }
  return nullptr;
}

namespace {

bool tcp_port_used(u16 port) {
  for (const tcp_conn& c : tcp_conns) {
    if (tcp_state_of(c) != TCP_CLOSED && c.local_port == port) return true;
  }
  return false;
}

bool udp_port_used(u16 port) {
  for (const udp_conn& u : udp_conns) {
    if (u.local_port == port) return true;
  }
  return false;
}

bool tcp_port_listened(u16 port) {
  for (u16 p : listen_ports) {
    if (p == port) return true;
  }
  return false;
}

// The next ephemeral port, in network order: a random one of the dynamic
// range, or the first above it (round the range) that no record of the
// kind holds and nobody listens on. At most 40 + 40 ports are taken, so
// the search ends long before its bound.
u16 net_next_port(bool (*used)(u16)) {
  constexpr u32 span = NET_PORT_LAST - NET_PORT_FIRST + 1;
  u32 at = plat_random_u32() % span;
  u16 port = 0;
  for (u32 tries = 0; tries < span; ++tries) {
    net_last_port = static_cast<u16>(NET_PORT_FIRST + (at + tries) % span);
    port = net_htons(net_last_port);
    if (!used(port) && !tcp_port_listened(port)) break;
  }
  return port;
}

}  // namespace

tcp_conn* tcp_connect(const ip_addr* addr, u16 port) {
  if (addr == nullptr || net_addr_refused(*addr) != nullptr) return nullptr;
  u16 local = net_next_port(tcp_port_used);
  tcp_conn* c = tcp_take_slot_for(*addr, true);
  if (c == nullptr) return nullptr;
  c->tcp_state = TCP_SYN_SENT;
  c->opened = clock_ms();
  tcp_put32(c->snd_next, tcp_isn(host_addr, local, *addr, port));
  c->challenges = 0;
  c->ts_ok = 0;
  // Set from the SYN-ACK; until then nothing of an earlier connection of the
  // slot goes into our segments.
  tcp_put32(c->rcv_next, 0);
  c->mss = TCP_MSS;
  c->initial_mss = TCP_MSS;
  c->unacked_len = 1;
  c->retries = 0;
  // The SYN leaves from the TCP/IP process's next turn (tcp_poll), never
  // from inside the caller; should that poll be lost (a full event queue)
  // it leaves at the first expiry of this countdown.
  c->tcp_timer = TCP_CONNECT_TIMER;
  c->rto = TCP_RTO_INIT;
  c->rtt_avg = 0;
  c->rtt_dev = TCP_CONNECT_RTT_DEV;
  c->local_port = local;
  c->remote_port = port;
  c->remote_addr = *addr;
  // The caller binds it; a TIME-WAIT slot taken over keeps no old owner.
  c->owner_pid = EK_ID_ALL;
  c->app_state = nullptr;
  return c;
}

void tcp_listen(u16 port) {
  // 0 marks a free entry, so it cannot be listened on.
  if (port == 0) return;
  for (u16& p : listen_ports) {
    if (p == 0) {
      p = port;
      return;
    }
  }
}

void tcp_unlisten(u16 port) {
  if (port == 0) return;
  for (u16& p : listen_ports) {
    if (p == port) {
      p = 0;
      return;
    }
  }
}

bool tcp_restart(tcp_conn* c, bool answering) {
  if (c == nullptr || !tcp_is_stopped(*c)) return false;
  c->tcp_state = static_cast<u8>(c->tcp_state & ~TCP_STOPPED);
  if (!tcp_peer_sends(*c)) return false;
  // The call's answer is built right after it returns: an ACK owed there
  // goes out with the open window even when the program sends nothing.
  if (answering) {
    tcp_ack_owed = true;
    return false;
  }
  return true;
}

udp_conn* udp_new(const ip_addr* addr, u16 port) {
  if (addr == nullptr) return nullptr;
  u16 local = net_next_port(udp_port_used);
  for (udp_conn& u : udp_conns) {
    if (u.local_port == 0) {
      u.local_port = local;
      u.remote_port = port;
      u.remote_addr = *addr;
      u.owner_pid = EK_ID_ALL;
      u.app_state = nullptr;
      return &u;
    }
  }
  return nullptr;
}
