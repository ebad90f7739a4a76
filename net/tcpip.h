// The TCP/IP process ("TCP/IP stack"): owns the stack, runs its 500 ms
// periodic processing, turns requests of programs into stack operations,
// binds every connection to the process that opened it or listens on its
// port, and delivers each application call to that process as tcpip_event.
// It sends through the "Packet driver" service (net/pktdrv_service.h).
#pragma once

#include <array>

#include "kernel/ek.h"
#include "net/net.h"

// ---------------------------------------------------------------------------
// Calls made by programs; they run in the caller's process (ek_current) and
// bind to it.

// Opens a connection and binds it; the first SYN leaves from the TCP/IP
// process's own turn. Null when no slot is free or the address is refused
// (net_addr_refused); tcpip_connect_error then says which, for the user.
tcp_conn* tcpip_connect(const ip_addr* addr, u16 port, void* state);
// Why the last tcpip_connect returned null; null after one that succeeded.
extern const char* tcpip_connect_error;
// Listens on port (network order). Silently nothing when all 40 listener
// entries are taken.
void tcpip_listen(u16 port);
// Stops the caller's own listening on port; another process's is left alone.
void tcpip_unlisten(u16 port);
// Holds (or no longer holds) new connections on the caller's own listening
// port: while held, a connection accepted on it starts stopped, so its
// SYN-ACK already offers a zero window and the peer keeps its first data
// until the program restarts the connection (tcpip_restart). For a server
// that has no room for one more client: connections that arrive then wait
// in the peer, and their requests come at once when they are restarted.
void tcpip_hold(u16 port, bool hold);
// Binds conn to the caller with the given state (null detaches the state).
void tcpip_attach(tcp_conn* conn, void* state);
udp_conn* tcpip_udp_new(const ip_addr* addr, u16 port, void* state);
// Asks for an APPF_POLL call of the record's owner soon.
void tcpip_poll_udp(udp_conn* conn);
// The same for a TCP connection, in the TCP/IP process's next turn: a
// program whose request was made outside the connection's calls has it
// sent then rather than at the next 500 ms tick. The call comes as the
// periodic one would (ESTABLISHED, nothing in flight), so it changes no
// exchange; a record that is no longer open gets none.
void tcpip_poll_tcp(tcp_conn* conn);
// Programs need not call it for what they ask for in their own event
// handlers: after every event a process is given (a key, a widget, a
// resolved name, a message of its own) its ESTABLISHED connections with
// nothing in flight are polled in the TCP/IP process's next turn, so a line
// typed, a command or a close leaves at once. Application calls themselves
// are no such event: what a program asks for there is answered by the call.

// Flow control, for a program that cannot take more input for a while.
// While a connection is stopped the stack takes none of the data or FIN the
// peer sends, acknowledges none of it (the peer sends it again later) and
// advertises a zero window; acknowledgements of our data, polls,
// retransmissions and closing go on as before. Nothing for a closed record.
void tcpip_stop(tcp_conn* conn);
// Takes data again and tells the peer at once, so it does not wait for its
// persist timer: inside the connection's own application call the answer to
// that call carries the open window (a pure ACK if nothing else goes out);
// inside another call the TCP/IP process sends the update in its next turn;
// outside any call it goes out now. Nothing if conn was not stopped.
void tcpip_restart(tcp_conn* conn);

// Numbers the application calls: each one made by tcpip_app_call has a new
// value while it runs. The packet buffer holds only the current call's input,
// so a program tells this call's input from an earlier call's by it.
extern u32 tcpip_calls;

// The event of every application call; data = the connection's app_state.
// Allocated when the process starts.
extern u8 tcpip_event;

// ---------------------------------------------------------------------------
// Calls made at boot and by the driver.

// Boot: net_init, launch the process, clear the forwarding switch.
void tcpip_start(void* arg);
// Milliseconds until the periodic processing is due (0 when it is), so the
// main loop can sleep until then while nothing else is pending.
[[nodiscard]] u32 tcpip_next_tick_ms();
// An IP packet from the driver in pkt_buf (pkt_len = frame length - 14).
void tcpip_input();
// Hands the packet in pkt_buf to the packet driver; silently nothing when
// no driver with a version 1 interface is running.
void tcpip_output();
// tcpip_app_call and tcpip_held, the stack's calls into this process, are
// declared with the engine's entry points in net/net.h.

// ---------------------------------------------------------------------------
// The process's own state, visible for tests, the status pages and the fuzz
// target's consistency checks.

inline constexpr u8 TCPIP_LISTENERS = 40;

struct tcpip_listener {
  u16 port;  // network order; 0 = free
  u8 pid;    // EK_ID_ALL while free
  bool held;  // tcpip_hold
};

// Requests the process posts to itself; below the kernel's event range.
enum : u8 {
  TCPIP_EV_POLL_TCP = 0,
  TCPIP_EV_POLL_UDP = 1,
  TCPIP_EV_WINDOW_TCP = 2,  // a restarted connection's window update
  TCPIP_EV_POLL_OWNER = 3,  // data = a process id: poll its idle connections
  TCPIP_EV_SEND_ACKS = 4,   // the ACKs connections hold back (tcpip_ack_held)
};

extern ek_process tcpip_process;
extern std::array<tcpip_listener, TCPIP_LISTENERS> tcpip_listeners;
// The router switch: while clear, incoming packets skip fw_forward. Nothing
// in the system sets it.
extern bool tcpip_forwarding;
