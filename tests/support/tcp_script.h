// TCP conversations as scripts, one line per step, so that a state-machine
// test reads like the exchange it checks:
//
//   listen 80
//   < S mss=536            the peer's SYN (peer 10.10.0.2:40000 -> our 80)
//   > SA seq=0 ack=1 mss=746
//   < A                    seq and ack default to what the peer expects
//   call CONNECTED
//   state ESTABLISHED
//   < R
//   call ABORT
//   state CLOSED
//
// Lines (blank lines and text after '#' are ignored):
//   < FLAGS [k=v ...]   the peer sends. FLAGS: letters S A F R P U, or 0.
//                       seq= (relative to the peer's first sequence number,
//                       NETF_TCP_PEER_ISS) and ack= (relative to ours)
//                       default to the connection's rcv_next and
//                       snd_next + unacked_len (before any connection:
//                       seq=0 ack=0). win= urg= mss= opts=HEX off=WORDS
//                       data=TEXT or data="TEXT" len=N (N bytes 'x') badsum
//   > FLAGS [k=v ...]   we sent exactly this next: flags exact, and each
//                       given field: seq= (relative to our first sequence
//                       number) ack= (relative to the peer's) win= len=
//                       data= mss= (the option, or mss=none) off=WORDS.
//                       Every segment we send must carry correct checksums.
//   > -                 we sent nothing (more).
//   call FLAGS [data=TEXT] [state=SET|NULL]
//                       the application's next call, flags exact
//                       (CONNECTED|NEWDATA ...); state= checks its event data
//                       (SET = the fixture's or connect's state pointer,
//                       NULL = none).
//   no-call             the application was not called (more).
//   app send=TEXT | send-len=N | len-only=N | close | abort
//                       its answer to its next call (one call only; an
//                       APPF_REXMIT call always gets the last data sent;
//                       len-only sets app_send_len and no data pointer).
//   listen PORT | unlisten PORT | connect PORT
//   tick [N]            N periodic ticks of 500 ms (default 1)
//   poll                NET_MODE_POLL for the connection
//   state NAME [stopped]  the connection's state (CLOSED: no record holds
//                       the port pair any more)
//   conn k=v ...        record fields: mss initial_mss rto rtt_avg rtt_dev
//                       timer retries unacked owner=APP|NONE
//   log TEXT...         this line was logged (since the last log check)
//   no-log              nothing was logged since the last log check
//
// Before each line that makes traffic or calls (<, tick, poll, connect) the
// segments and calls of the previous step must all have been checked: a
// script states everything that happens. The runner reports the line number
// and text of the first line that fails and stops there.
#pragma once

#include <string>
#include <vector>

#include "net/net.h"
#include "tests/support/net_frames.h"

inline constexpr u32 NETF_TCP_PEER_ISS = 1000;
inline constexpr u16 NETF_TCP_PEER_PORT = 40000;

struct tcp_script {
  netf_app* app = nullptr;
  u16 local_port = 80;                 // host order
  u16 peer_port = NETF_TCP_PEER_PORT;  // host order
  u32 our_iss = 0;                     // learned from our first SYN or the fixture
  bool our_iss_known = false;
  int state_token = 0;                 // its address is the state fixture and connect bind
  std::vector<std::string> errors;

  // Launches the application process; call once after netf_boot.
  void start();
  // Runs the lines; false (with errors filled) at the first that fails.
  bool run(const std::string& text);

  // The record holding the script's port pair (not CLOSED), or null.
  tcp_conn* conn() const;

  // A connection built directly in `state` in slot `slot`, bound to the
  // script's application: rcv_next = peer ISS + 1, snd_next = our ISS + 1,
  // one byte (the FIN) outstanding in FIN-WAIT-1, CLOSING and LAST-ACK, the
  // SYN in SYN-SENT and SYN-RCVD (snd_next = our ISS there), nothing in the
  // others; mss 746, rto 3, timer 3, no retries.
  tcp_conn* fixture(u8 state, u8 slot = 0);
};

// Every table of the stack and the TCP/IP process is back to empty: all TCP
// slots CLOSED, no port listened on, no UDP record, no listener entry.
// Returns a description of what is left, empty when nothing. keep_udp names
// the UDP records that may stay (the resolver's, which lives as long as the
// system does).
std::string tcp_leftovers(bool (*keep_udp)(const udp_conn&) = nullptr);

// "" when a frame we sent is a well-formed TCP/IP packet with correct sums
// and TTL, else what is wrong with it.
std::string tcp_frame_fault(const netf_frame& f);
// The MSS option of a TCP segment we sent, or -1 when it has none.
long tcp_frame_mss(const netf_frame& f);
