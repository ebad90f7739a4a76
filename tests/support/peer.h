// A scripted peer for the tests of the network clients (HTTP, SMTP, FTP,
// IRC, Telnet): the stack booted on the test wire of net_frames.h (and, when
// asked, the resolver and the toolkit on the memory console), and on the
// other end of the wire one host that plays the servers from a short script.
//
// The peer is a real TCP peer seen from its own side. It answers the
// client's SYN with a SYN-ACK carrying an MSS option and the window the
// script chose, keeps both sides' sequence numbers, acknowledges what the
// client sends (at once, later, or not at all, as the script says), cuts
// what it sends where the script says and at the client's MSS, respects the
// client's window, retransmits what the client does not acknowledge, closes
// and resets on command, and opens connections of its own (the FTP server's
// data connection) from any address and port. It answers ARP for every
// address it plays (and asks for the client's address before it first sends
// from a new one, as a real host does) and serves DNS on UDP port 53 from a
// table of names the script fills.
//
// Everything the client sends on a connection is collected as one stream;
// "expect" lines read it in order and compare exact bytes. Bytes the client
// sends again (retransmissions) are compared with what it sent the first
// time, and a difference is an error: a client must produce a repeated
// piece identically.
//
// A client test, with the GoogleTest fixture of peer_fixture.h:
//
//   class SmtpTest : public PeerTest {
//    protected:
//     SmtpTest() { boot.toolkit = true; }
//   };
//
//   TEST_F(SmtpTest, GreetingSplitOverTwoSegments) {
//     start_the_mail_program();            // the test's own steps
//     run(R"(
//       accept 25                          # wait for the client's connection
//       send "220-mail.lab\r\n" | "220 ready\r\n"
//       expect "HELO velmora\r\n"
//       send "250 hi\r\n"
//       expect "MAIL FROM: me@lab\r\n"
//       rst
//     )");
//     EXPECT_EQ(mail_status(), "Connection reset");
//   }
//
// At the end of every test the fixture proves nothing leaked: all the client
// sent was read by expects, every connection was closed or reset on both
// sides (TIME-WAIT counts as closed), and once the programs started by the
// test have ended no port, listener, UDP record (the resolver's excepted) or
// watched pool block is left.
//
// Script lines (blank lines and text after a '#' outside quotes ignored).
// Texts are in double quotes with the escapes \r \n \t \0 \\ \" \xHH.
// ADDR:PORT defaults to NETF_PEER (10.10.0.2) when only PORT is given. A
// SYN to a port no line has named is answered with a reset, as a closed
// port is: name the port (accept, refuse, drop) before the client's SYN
// leaves, which is at the TCP/IP process's second tick after it connects.
//
//   accept [ADDR:]PORT [as NAME]   listen there and wait for the client's
//                                  next connection to it; it becomes the
//                                  current connection (named NAME, else PORT)
//   refuse [ADDR:]PORT             wait for the client's SYN to it and answer
//                                  with a reset (later SYNs too)
//   drop [ADDR:]PORT               SYNs to it go unanswered from now on
//   open [ADDR:PORT ->] PORT [as NAME] [refused | ack-lost]
//                                  connect from ADDR:PORT (default NETF_PEER
//                                  and a port from 40000 up) to Velmora's
//                                  PORT and make it current (named NAME, else
//                                  PORT); "refused": the client must reset it;
//                                  "ack-lost": the handshake's last ACK is
//                                  not sent, as if lost, so the first data
//                                  segment completes it
//   on NAME                        later lines act on that connection
//   send "A" [| "B" ...] [fin]     A, B ... as separate segments (a piece
//                                  longer than the client's MSS is cut at
//                                  it); "fin" puts the FIN on the last one
//   expect "TEXT"                  the next bytes the client sent are TEXT
//   expect close                   the client closed (its FIN, acknowledged)
//                                  after all it sent was expected
//   expect reset                   the client reset the connection
//   expect repeat                  the client sent bytes again (one
//                                  retransmission)
//   expect nothing                 nothing unread has arrived (no time passes)
//   fin | rst                      the peer closes its side | resets
//   wait MS                        MS of the injected clock pass, in ticks of
//                                  500 ms, with everything running
//   window N                       the window the peer advertises on the
//                                  current connection and on later ones
//   mss N                          the MSS option of the peer's later SYNs
//   acks on | off | delay MS       acknowledge at once (and now what was
//                                  held) | not at all | MS after the segment
//   ack                            acknowledge now, whatever the mode
//   resolve NAME A.B.C.D | fails | silent
//                                  how the name server answers for NAME (a
//                                  name it does not know: "fails", name error)
//   limit MS                       the bound of every later wait
//
// Waiting: every line that waits for the client (accept, refuse, open,
// expect) first runs the kernel and the peer without time passing, then
// tick by tick, and fails once its bound (PEER_WAIT_MS unless "limit" said
// otherwise) has passed. A failing line stops the script; the error names
// the line, the connection and, for text, the expected and the received
// bytes, printable-escaped.
//
// The same steps are C++ calls below (they act on the current connection,
// which peer_on changes), for tests that check the program between steps.
// Nothing here uses GoogleTest.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/clock.h"
#include "net/net.h"
#include "tests/support/net_frames.h"

inline constexpr u32 PEER_WAIT_MS = 30000;   // bound of a wait for the client
inline constexpr u32 PEER_RTO_MS = 1000;     // the peer's first retransmission time-out
inline constexpr u8 PEER_MAX_RETRIES = 8;    // then it gives up on the connection
inline constexpr u16 PEER_MSS = 1460;        // offered in the peer's SYNs; the client caps it
inline constexpr u16 PEER_WINDOW = 65535;
inline constexpr u16 PEER_FIRST_PORT = 40000;

struct peer_options {
  bool resolver = false;  // the DNS resolver, with the peer's NETF_PEER as its server
  bool toolkit = false;   // the memory console and the toolkit, as boot starts them
  int width = 80;
  int height = 25;
};

enum peer_state : u8 {
  PEER_SYN_SENT,  // the peer's SYN is out
  PEER_SYN_RCVD,  // the client's SYN was answered
  PEER_OPEN,
  PEER_CLOSED,    // both FINs exchanged and acknowledged, or reset
};

struct peer_segment {
  u32 seq;
  u8 flags;
  std::string data;
};

// One connection as the peer keeps it. Ports in host order.
struct peer_conn {
  std::string name;
  ip_addr addr;        // the peer's end
  u16 port;
  u16 vport;           // Velmora's port
  u8 state;
  bool claimed;        // taken by an accept, or made by an open
  bool ack_lost;       // an open whose handshake's last ACK is not sent

  // The peer's sequence space.
  u32 iss;
  u32 snd_una;
  u32 snd_nxt;
  std::vector<peer_segment> unacked;  // sent, not yet acknowledged, in order
  std::vector<std::string> pending;   // pieces not sent yet (the window was full)
  u32 sent_ms;                        // last (re)transmission, for the time-out
  u8 retries;
  bool fin_queued;
  bool fin_sent;
  u16 window;                         // what the peer advertises

  // The client's.
  u32 irs;
  u32 rcv_nxt;
  u32 ack_sent;                       // the acknowledgement last given
  bool ack_owed;
  u32 ack_due_ms;
  u16 their_mss;
  u16 their_window;
  std::string stream;                 // every byte the client sent, once, in order
  std::size_t read;                   // how much of it expects have read
  std::vector<std::string> segments;  // payloads as they arrived, repeats included
  int repeats;                        // segments that carried bytes sent before
  int repeats_expected;
  bool fin_in;
  bool rst_in;
  bool rst_out;
};

// Messages of what failed, each naming the script line (or the call) and
// the connection. Filled by failing steps and by faults of the client found
// on the wire (bad checksums, bytes repeated differently, a gap in the
// stream); the fixture reports and clears them.
extern std::vector<std::string> peer_errors;

void peer_boot(const peer_options& options = {});
void peer_shutdown();

// Runs the script; false at the first line that fails (peer_errors says why).
bool peer_run(std::string_view script);

// The steps of the script lines, as calls. Those that wait return false
// (with an error) when what they wait for did not happen.
bool peer_accept(ip_addr at, u16 port, std::string_view name = {});
bool peer_refuse(ip_addr at, u16 port);
void peer_drop(ip_addr at, u16 port);
bool peer_open(ip_addr from, u16 from_port, u16 vport, std::string_view name = {}, bool refused = false,
               bool ack_lost = false);
bool peer_on(std::string_view name);
void peer_send(const std::vector<std::string>& pieces, bool fin = false);
bool peer_expect(std::string_view bytes);
bool peer_expect_close();
bool peer_expect_reset();
bool peer_expect_repeat();
bool peer_expect_nothing();
void peer_fin();
void peer_rst();
void peer_wait(u32 ms);
void peer_window(u16 window);
void peer_mss(u16 mss);
enum peer_acks_mode : u8 { PEER_ACKS_ON, PEER_ACKS_OFF, PEER_ACKS_DELAY };
void peer_acks(peer_acks_mode mode, u32 delay_ms = 0);
void peer_ack();
enum peer_name_kind : u8 { PEER_NAME_ADDRESS, PEER_NAME_FAILS, PEER_NAME_SILENT };
void peer_resolve(std::string_view name, peer_name_kind kind, ip_addr address = {});
void peer_limit(u32 ms);

// Runs the kernel and the peer until the wire is quiet, without time passing.
void peer_settle();

// The current connection (the last accepted, opened or named by peer_on),
// or null before there is one; a connection by name, or null.
peer_conn* peer_current();
peer_conn* peer_find(std::string_view name);
// Velmora's record for a peer connection, or null once it is CLOSED.
tcp_conn* peer_slot(const peer_conn& c);
// The names the client asked the name server for, in order.
const std::vector<std::string>& peer_dns_asked();

// A pool of the program under test whose blocks must all be free at the end.
void peer_watch_pool(const block_pool* pool, const char* name);

// The end-of-test proof (see the head of this file): ends the programs the
// test started and returns what is left over, "" when nothing.
std::string peer_end_check();

// Bytes as the messages show them: printable ASCII as it is, \r \n \t \\ \"
// and \xHH for the rest.
std::string peer_escape(std::string_view bytes);
