// The connection calls: opening a TCP connection on an ephemeral port,
// listening and no longer listening on a port, restarting a stopped
// connection, and a new UDP record. The TCP/IP process wraps each of them
// and binds the result to its caller.
#include "kernel/clock.h"
#include "net/tcp.h"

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

tcp_conn* tcp_take_slot_for_syn() {
  tcp_conn* c = tcp_take_slot();
  if (c != nullptr) return c;
  // Oldest by the clock, not by tcp_timer: within one tick a flood leaves
  // every half-open slot with the same countdown, and the newest one, the
  // real client's perhaps, would be taken again and again.
  u32 now = clock_ms();
  for (tcp_conn& h : tcp_conns) {
    if (tcp_state_of(h) != TCP_SYN_RCVD || now - h.opened < TCP_RECYCLE_AGE_MS) continue;
    if (c == nullptr || now - h.opened > now - c->opened) c = &h;
  }
  return tcp_fresh(c);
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

// The next ephemeral port, in network order, that no record of the kind
// holds: 1025 upward, after 31999 round again from 4096, so the ports below
// 4096 come only once after boot. At most
// 40 ports are held, so the search ends long before its bound.
u16 net_next_port(bool (*used)(u16)) {
  constexpr u16 span = NET_PORT_LIMIT - NET_PORT_WRAP;
  u16 port = 0;
  for (u16 tries = 0; tries <= span; ++tries) {
    ++net_last_port;
    if (net_last_port >= NET_PORT_LIMIT) net_last_port = NET_PORT_WRAP;
    port = net_htons(net_last_port);
    if (!used(port)) break;
  }
  return port;
}

}  // namespace

tcp_conn* tcp_connect(const ip_addr* addr, u16 port) {
  if (addr == nullptr) return nullptr;
  u16 local = net_next_port(tcp_port_used);
  tcp_conn* c = tcp_take_slot();
  if (c == nullptr) return nullptr;
  c->tcp_state = TCP_SYN_SENT;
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
