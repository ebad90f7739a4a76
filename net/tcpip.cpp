// The TCP/IP process: where the stack meets processes. The engine
// (net_process and everything it calls) knows only the one upcall
// tcpip_app_call; this file
// - starts the stack and launches the process, and hands the process's own
//   state (listeners, tick timer, event number, router switch) to a
//   replacement through the kernel's argument buffer;
// - runs the 500 ms periodic processing of every TCP and UDP slot, and the
//   ageing of the ARP table and of the forwarding cache, from its poll
//   handler;
// - binds connections: an opened one (tcpip_connect, tcpip_udp_new) to the
//   caller, an accepted one to the listener of its port on its
//   APPF_CONNECTED call, and drops every binding of a process that ends;
// - delivers each application call at once as tcpip_event to the
//   connection's owner; a connection without one gets no call, and an
//   established one that nobody serves is aborted;
// - takes the IP packets the driver received (tcpip_input: forwarding while
//   the router switch is on, then the engine) and hands every packet left
//   in pkt_buf to the "Packet driver" service (tcpip_output), found by name
//   and used only at interface version 1.
//
// Requests of programs that make the stack send (a new connection's first
// poll, which sends its SYN, a UDP poll, a window update asked for inside
// another connection's call, the poll of a program that has just handled an
// event) are posted to this process, so that sending happens in its own turn
// and never while the packet buffer holds a call's segment. The answer to a
// received packet leaves from inside the driver's poll handler.
#include "net/tcpip.h"

#include "kernel/clock.h"
#include "kernel/log.h"
#include "net/fw.h"
#include "net/pktdrv_service.h"

u8 tcpip_event;
u32 tcpip_calls;
std::array<tcpip_listener, TCPIP_LISTENERS> tcpip_listeners;
bool tcpip_forwarding;

namespace {

void tcpip_handler(u8 ev, ek_data data);
void tcpip_poll_handler();

u8 tcpip_own_id = EK_ID_ALL;
// True while an application call runs: the packet buffer is the call's then.
bool tcpip_in_call;
timer tcpip_timer;
ek_service_ref tcpip_driver_ref = {PKTDRV_SERVICE_NAME, EK_ID_ALL};

// What a replacement process takes over through the kernel's argument
// buffer. The stack's tables are not part of it: they belong to the stack,
// not to the process, and stay where they are.
struct tcpip_handover {
  std::array<tcpip_listener, TCPIP_LISTENERS> listeners;
  timer periodic;
  u8 event;
  bool forwarding;
};
static_assert(sizeof(tcpip_handover) <= EK_ARG_SIZE, "the hand-over must fit the argument buffer");

u8 tcpip_caller() { return ek_current != nullptr ? ek_current->id : EK_ID_ALL; }

void tcpip_free_listeners() {
  for (tcpip_listener& l : tcpip_listeners) l = tcpip_listener{0, EK_ID_ALL, false};
}

template <typename T, std::size_t N>
bool tcpip_is_slot(const std::array<T, N>& table, const void* p) {
  for (const T& e : table) {
    if (&e == p) return true;
  }
  return false;
}

// A connection does not outlive its process. Nothing is sent to the peer:
// the process is gone and can no longer answer for the connection.
void tcpip_cleanup(u8 pid) {
  if (pid >= EK_MAX_PROCESSES) return;
  for (tcpip_listener& l : tcpip_listeners) {
    if (l.port != 0 && l.pid == pid) {
      tcp_unlisten(l.port);
      l = tcpip_listener{0, EK_ID_ALL, false};
    }
  }
  for (tcp_conn& c : tcp_conns) {
    if (c.owner_pid == pid) {
      c.owner_pid = EK_ID_ALL;
      c.app_state = nullptr;
      c.tcp_state = TCP_CLOSED;
    }
  }
  for (udp_conn& u : udp_conns) {
    if (u.owner_pid == pid) {
      u.owner_pid = EK_ID_ALL;
      u.app_state = nullptr;
      u.local_port = 0;
    }
  }
}

// Processes whose TCPIP_EV_POLL_OWNER is queued (bit = id), so a burst of
// events to one program queues one poll, not one per event.
u32 tcpip_owner_polls;
static_assert(EK_MAX_PROCESSES <= 32, "one bit per process");

bool tcpip_idle_open(const tcp_conn& c, u8 pid) {
  return c.owner_pid == pid && (c.tcp_state & TCP_STATE_MASK) == TCP_ESTABLISHED && c.unacked_len == 0;
}

// The kernel's delivery hook. A program acts on its events outside any
// application call: it sets a request (a line to send, a command, a close)
// that it can only answer in a call of its connection, and without this
// would wait for the periodic poll, up to 500 ms. Deliveries to this
// process and the application calls themselves are not counted: their
// answers are taken by the call, and polling after each would double every
// exchange's calls.
void tcpip_delivered(u8 pid) {
  if (pid >= EK_MAX_PROCESSES || pid == tcpip_own_id || tcpip_in_call) return;
  const u32 bit = u32{1} << pid;
  if ((tcpip_owner_polls & bit) != 0) return;
  bool any = false;
  for (const tcp_conn& c : tcp_conns) any = any || tcpip_idle_open(c, pid);
  if (!any) return;
  if (ek_queue_event(tcpip_own_id, TCPIP_EV_POLL_OWNER, ek_data_from_int(pid)) == 0) tcpip_owner_polls |= bit;
}

void tcpip_poll_owner(u8 pid) {
  if (pid >= EK_MAX_PROCESSES) return;
  tcpip_owner_polls &= ~(u32{1} << pid);
  for (tcp_conn& c : tcp_conns) {
    // Each call may change the table (a close, a new connection): every
    // slot is looked at afresh.
    if (!tcpip_idle_open(c, pid)) continue;
    cur_conn = &c;
    net_process(NET_MODE_POLL);
    if (pkt_len != 0) tcpip_output();
  }
}

// A TCPIP_EV_SEND_ACKS is queued; the count of packets taken in when it
// was last looked at.
bool tcpip_acks_queued;
u32 tcpip_inputs;
u32 tcpip_acks_inputs;

void tcpip_queue_acks() {
  tcpip_acks_queued = ek_queue_event(tcpip_own_id, TCPIP_EV_SEND_ACKS, nullptr) == 0;
}

// The input has paused once a whole run step went by without a packet: the
// driver reads one frame per step, and the event was queued in the step
// that read the segment whose ACK waits. Until then the event goes round
// again, so that the next segment, if it is waiting already, comes first.
void tcpip_send_acks() {
  tcpip_acks_queued = false;
  bool held = false;
  for (const tcp_conn& c : tcp_conns) held = held || c.ack_delayed != 0;
  if (!held) return;
  if (tcpip_inputs != tcpip_acks_inputs) {
    tcpip_acks_inputs = tcpip_inputs;
    tcpip_queue_acks();
    return;
  }
  for (tcp_conn& c : tcp_conns) {
    if (c.ack_delayed == 0) continue;
    cur_conn = &c;
    net_process(NET_MODE_ACK);
    if (pkt_len != 0) tcpip_output();
  }
}

void tcpip_send_window(tcp_conn* c) {
  cur_conn = c;
  net_process(NET_MODE_WINDOW);
  if (pkt_len != 0) tcpip_output();
}

void tcpip_handover_to(ek_process* next) {
  // The hand-over needs the argument buffer. If a start argument is still
  // waiting in it, refusing is the only safe answer: replacing without the
  // state would drop every listener while connections stay bound.
  auto* h = static_cast<tcpip_handover*>(ek_arg_alloc(sizeof(tcpip_handover)));
  if (h == nullptr || next == nullptr) {
    if (h != nullptr) ek_arg_free(h);
    log_line("tcpip: replacement refused, argument buffer taken.");
    return;
  }
  h->listeners = tcpip_listeners;
  h->periodic = tcpip_timer;
  h->event = tcpip_event;
  h->forwarding = tcpip_forwarding;
  ek_replace(next, h);
}

void tcpip_take_over(ek_data data) {
  tcpip_own_id = ek_current != nullptr ? ek_current->id : EK_ID_ALL;
  if (data == nullptr) {
    tcpip_handler(EK_EV_START, nullptr);
    return;
  }
  auto* h = static_cast<const tcpip_handover*>(data);
  tcpip_listeners = h->listeners;
  tcpip_timer = h->periodic;
  tcpip_event = h->event;
  tcpip_forwarding = h->forwarding;
  ek_arg_free(data);
}

void tcpip_handler(u8 ev, ek_data data) {
  switch (ev) {
    case EK_EV_START:
      tcpip_free_listeners();
      tcpip_own_id = ek_current != nullptr ? ek_current->id : EK_ID_ALL;
      tcpip_event = ek_new_event_number();
      timer_set(&tcpip_timer, TCPIP_TICK_MS);
      break;
    case EK_EV_REPLACE:
      tcpip_take_over(data);
      break;
    case EK_EV_SERVICE_REPLACE:
      tcpip_handover_to(static_cast<ek_process*>(data));
      break;
    case EK_EV_EXITED:
      tcpip_cleanup(static_cast<u8>(ek_data_to_int(data)));
      break;
    case TCPIP_EV_POLL_TCP:
      // Only this process posts these, but the data is checked anyway: it
      // becomes cur_conn, and the stack trusts that to be a table slot.
      if (data == nullptr || !tcpip_is_slot(tcp_conns, data)) break;
      cur_conn = static_cast<tcp_conn*>(data);
      net_process(NET_MODE_POLL);
      if (pkt_len != 0) tcpip_output();
      break;
    case TCPIP_EV_WINDOW_TCP:
      if (data == nullptr || !tcpip_is_slot(tcp_conns, data)) break;
      tcpip_send_window(static_cast<tcp_conn*>(data));
      break;
    case TCPIP_EV_SEND_ACKS:
      tcpip_send_acks();
      break;
    case TCPIP_EV_POLL_OWNER:
      tcpip_poll_owner(static_cast<u8>(ek_data_to_int(data)));
      break;
    case TCPIP_EV_POLL_UDP:
      if (data == nullptr || !tcpip_is_slot(udp_conns, data)) break;
      cur_udp_conn = static_cast<udp_conn*>(data);
      net_process(NET_MODE_UDP);
      if (pkt_len != 0) tcpip_output();
      break;
    default:
      break;
  }
}

void tcpip_poll_handler() {
  if (timer_expired(&tcpip_timer) == 0) return;
  // From now, not from the planned expiry: ticks missed while the system
  // was busy are not caught up in a burst.
  timer_restart(&tcpip_timer);
  for (tcp_conn& c : tcp_conns) {
    cur_conn = &c;
    net_process(NET_MODE_TIMER);
    if (pkt_len != 0) tcpip_output();
    // The bound on a held-back ACK should its event have been lost.
    if (c.ack_delayed != 0) {
      net_process(NET_MODE_ACK);
      if (pkt_len != 0) tcpip_output();
    }
  }
  for (udp_conn& u : udp_conns) {
    cur_udp_conn = &u;
    net_process(NET_MODE_UDP);
    if (pkt_len != 0) tcpip_output();
  }
  arp_tick();
  fw_tick();
  log_flush();
}

}  // namespace

ek_process tcpip_process = ek_process_record("TCP/IP stack", tcpip_handler, tcpip_poll_handler);

void tcpip_start(void*) {
  net_init();
  tcpip_driver_ref.id = EK_ID_ALL;
  tcpip_own_id = EK_ID_ALL;
  tcpip_free_listeners();
  tcpip_owner_polls = 0;
  tcpip_acks_queued = false;
  (void)ek_launch(&tcpip_process);
  ek_set_delivery_hook(tcpip_delivered);
  tcpip_forwarding = false;
}

void tcpip_input() {
  ++tcpip_inputs;
  if (tcpip_forwarding && fw_forward() != 0) return;
  net_process(NET_MODE_INPUT);
  if (pkt_len != 0) tcpip_output();
}

void tcpip_output() {
  // A packet that would not fit a frame is a fault of its builder; sending
  // it would let the driver read and write past pkt_buf.
  if (pkt_len == 0 || pkt_len > NET_BUF_SIZE - NET_ETH_HLEN) return;
  // The lookup never hands back another process's table, even after the
  // driver has exited and its id gone to someone else.
  const auto* drv = static_cast<const pktdrv_interface*>(ek_service_lookup(&tcpip_driver_ref));
  if (drv == nullptr) return;
  if (drv->version != PKTDRV_INTERFACE_VERSION || drv->output == nullptr) return;
  u16 header_len = pkt_len < NET_TCPIP_HLEN ? pkt_len : NET_TCPIP_HLEN;
  u16 data_len = pkt_len > NET_TCPIP_HLEN ? static_cast<u16>(pkt_len - NET_TCPIP_HLEN) : 0;
  drv->output(pkt_buf + NET_IP, header_len, app_data, data_len);
}

void tcpip_app_call() {
  tcp_conn* c = cur_conn;
  udp_conn* u = c == nullptr ? cur_udp_conn : nullptr;
  if (c == nullptr && u == nullptr) return;
  if (c != nullptr && (app_flags & APPF_CONNECTED) != 0) {
    // Made for every APPF_CONNECTED, so an opened connection whose local port
    // happens to be listened on goes to the listener too.
    for (const tcpip_listener& l : tcpip_listeners) {
      if (l.port != 0 && l.port == c->local_port && l.pid != EK_ID_ALL) {
        c->owner_pid = l.pid;
        c->app_state = nullptr;
        break;
      }
    }
  }
  ++tcpip_calls;
  u8 owner = c != nullptr ? c->owner_pid : u->owner_pid;
  if (owner == EK_ID_ALL) {
    // Nobody to call: the owner ended, or an accepted connection was never
    // bound. An established connection that nobody serves is reset at once
    // rather than holding its slot until the peer gives up.
    if (c != nullptr && (app_flags & APPF_CONNECTED) != 0) app_flags = APPF_ABORT;
    return;
  }
  bool outer = tcpip_in_call;
  tcpip_in_call = true;
  ek_deliver_now(owner, tcpip_event, c != nullptr ? c->app_state : u->app_state);
  tcpip_in_call = outer;
}

const char* tcpip_connect_error;

tcp_conn* tcpip_connect(const ip_addr* addr, u16 port, void* state) {
  if (addr == nullptr) return nullptr;
  tcpip_connect_error = net_addr_refused(*addr);
  if (tcpip_connect_error != nullptr) {
    log_line("tcpip: connection refused: not a host's address.");
    return nullptr;
  }
  tcp_conn* c = tcp_connect(addr, port);
  if (c == nullptr) {
    tcpip_connect_error = "No free connection";
    return nullptr;
  }
  c->owner_pid = tcpip_caller();
  c->app_state = state;
  (void)ek_queue_event(tcpip_own_id, TCPIP_EV_POLL_TCP, c);
  return c;
}

void tcpip_listen(u16 port) {
  // Port 0 marks a free entry; listening on it would make one that is
  // neither free nor a real listener.
  if (port == 0) return;
  for (tcpip_listener& l : tcpip_listeners) {
    if (l.port == 0) {
      l = tcpip_listener{port, tcpip_caller(), false};
      tcp_listen(port);
      return;
    }
  }
}

void tcpip_unlisten(u16 port) {
  if (port == 0) return;
  u8 me = tcpip_caller();
  for (tcpip_listener& l : tcpip_listeners) {
    if (l.port == port && l.pid == me) {
      l = tcpip_listener{0, EK_ID_ALL, false};
      tcp_unlisten(port);
      return;
    }
  }
}

void tcpip_hold(u16 port, bool hold) {
  if (port == 0) return;
  u8 me = tcpip_caller();
  for (tcpip_listener& l : tcpip_listeners) {
    if (l.port == port && l.pid == me) l.held = hold;
  }
}

bool tcpip_held(u16 port) {
  // The listener the connection will be handed to (tcpip_app_call) decides.
  for (const tcpip_listener& l : tcpip_listeners) {
    if (l.port != 0 && l.port == port && l.pid != EK_ID_ALL) return l.held;
  }
  return false;
}

void tcpip_ack_held() {
  if (tcpip_acks_queued) return;
  // Unequal: the first look always lets one more run step go by.
  tcpip_acks_inputs = tcpip_inputs - 1;
  tcpip_queue_acks();
}

void tcpip_attach(tcp_conn* conn, void* state) {
  if (conn == nullptr) return;
  conn->owner_pid = tcpip_caller();
  conn->app_state = state;
}

udp_conn* tcpip_udp_new(const ip_addr* addr, u16 port, void* state) {
  if (addr == nullptr) return nullptr;
  udp_conn* u = udp_new(addr, port);
  if (u == nullptr) return nullptr;
  u->owner_pid = tcpip_caller();
  u->app_state = state;
  return u;
}

void tcpip_poll_udp(udp_conn* conn) {
  if (conn == nullptr) return;
  (void)ek_queue_event(tcpip_own_id, TCPIP_EV_POLL_UDP, conn);
}

void tcpip_poll_tcp(tcp_conn* conn) {
  if (conn == nullptr || !tcpip_is_slot(tcp_conns, conn)) return;
  (void)ek_queue_event(tcpip_own_id, TCPIP_EV_POLL_TCP, conn);
}

void tcpip_stop(tcp_conn* conn) {
  if (conn == nullptr || !tcpip_is_slot(tcp_conns, conn)) return;
  // A free record keeps no bit: the next connection of the slot starts clean.
  if ((conn->tcp_state & TCP_STATE_MASK) == TCP_CLOSED) return;
  conn->tcp_state = static_cast<u8>(conn->tcp_state | TCP_STOPPED);
}

void tcpip_restart(tcp_conn* conn) {
  if (conn == nullptr || !tcpip_is_slot(tcp_conns, conn)) return;
  // Only a call of this very connection has an answer that can carry it.
  bool answering = tcpip_in_call && conn == cur_conn;
  if (!tcp_restart(conn, answering)) return;
  if (!tcpip_in_call) {
    tcpip_send_window(conn);
  } else {
    (void)ek_queue_event(tcpip_own_id, TCPIP_EV_WINDOW_TCP, conn);
  }
}

u32 tcpip_next_tick_ms() { return timer_remaining(&tcpip_timer); }
