// The Telnet client's connection layer: the bytes of one TCP connection
// between the Telnet window and a remote host, on the stack's application
// interface directly (no resumable sockets).
//
// It negotiates no option and reads no byte of the stream: what arrives goes
// to the window as it came, command bytes included (the window answers
// them, with telnet_opt), and
// what the window queues goes out as it is, one buffer at a time, in
// segments of at most the connection's mss, each sent again until it is
// acknowledged.
#pragma once

#include "kernel/ek.h"
#include "net/net.h"

struct telnet_state;

// What the layer tells its user, each with the state it was opened with.
struct telnet_callbacks {
  void (*connected)(telnet_state* s);
  void (*closed)(telnet_state* s);
  void (*aborted)(telnet_state* s);
  void (*timedout)(telnet_state* s);
  void (*sent)(telnet_state* s);  // the whole queued buffer was acknowledged
  void (*received)(telnet_state* s, const u8* data, u16 len);
};

enum : u8 {
  TELNET_REQ_CLOSE = 0x01,
};

// One per connection user; the connection is opened with a pointer to it as
// its application state.
struct telnet_state {
  u8 requests;           // TELNET_REQ_*; cleared when a connection comes up
  const u8* send_data;   // next byte of the queued buffer not yet acknowledged; null when nothing is queued
  u16 send_left;         // bytes of the queued buffer not yet acknowledged
  u16 in_flight;         // bytes of the segment the stack holds, 0 when none
  tcp_conn* conn;        // the connection served, null when none
  const telnet_callbacks* callbacks;
};

// A state with nothing queued, no request and no connection.
constexpr telnet_state telnet_state_record(const telnet_callbacks* callbacks) {
  return telnet_state{0, nullptr, 0, 0, nullptr, callbacks};
}

// The state now serves conn (a connection just opened with tcpip_connect
// and the state as its application state). A buffer still queued for the
// connection served before is dropped: it was meant for that one, maybe
// another host. One queued while no connection was served waits for conn.
void telnet_attach(telnet_state* s, tcp_conn* conn);

// Queues len bytes, borrowed: they must stay unchanged until the sent
// callback. They leave at the connection's next application call. Returns
// true when refused because a buffer is queued already (nothing changes).
[[nodiscard]] bool telnet_send(telnet_state* s, const u8* data, u16 len);
// True while a buffer is queued.
[[nodiscard]] bool telnet_busy(const telnet_state* s);

// The connection closes at its next application call.
void telnet_close(telnet_state* s);

// An application call (tcpip_event) whose data is the state.
void telnet_appcall(telnet_state* s);
