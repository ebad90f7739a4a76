// The scripted peer (see peer.h). Map of this file:
//   state        the peer's tables: connections, listening rules, names
//   wire out     segments, ARP and DNS answers the peer puts on the wire
//   wire in      every frame the client sent: ARP, DNS queries, TCP
//   running      settle (no time passes), ticks with the peer's timers,
//                bounded waits
//   steps        the script's verbs as calls
//   script       tokens, the verb table, the runner
//   end check    the leak proof
//
// The peer takes the client's frames out of netf_sent and answers them
// only from the top level, never from inside the stack: an answer is a new
// frame handed to netf_receive once the stack has returned.
#include "tests/support/peer.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "console/con.h"
#include "console/con_mem.h"
#include "kernel/clock.h"
#include "net/tcpip.h"
#include "netsvc/addr.h"
#include "netsvc/dns.h"
#include "tests/support/dns_msg.h"
#include "tests/support/tcp_script.h"
#include "toolkit/vwt.h"

// Plays the remote hosts in tests of a TCP/IP stack: script lines or direct calls become steps
// that act on one shared world of connections, rules and names, so peer_boot must run before them.
// Steps queue data or set a rule, then let peer_settle alternate kernel steps, frames taken from
// netf_sent and pending output until nothing moves. Waiting steps repeat this through peer_until,
// advancing the clock tick by tick up to a limit. Failures collect in peer_errors, prefixed with
// the script line that was running, and peer_end_check reports what is still open or in use.
std::vector<std::string> peer_errors;

namespace {

// ---------------------------------------------------------------------------
// State.

// An acceptance or a refusal answers one SYN; the port is undecided again
// after it, so a later connection to it waits for the script's next word
// (the client sends its SYN at once, before or after that word).
enum peer_rule_kind : u8 { PEER_RULE_ACCEPT, PEER_RULE_REFUSE, PEER_RULE_DROP, PEER_RULE_UNDECIDED };

// What the peer does with a SYN to one of its addresses and ports.
struct peer_rule {
  ip_addr addr;
  u16 port;
  u8 kind;
  int hits;  // SYNs refused or dropped
};

// address has a meaning only when kind is PEER_NAME_ADDRESS; the other kinds leave it unread.
struct peer_name {
  std::string name;
  u8 kind;
  ip_addr address;
};

// A SYN that came before the script said what to do with its port: the
// client sends its SYN the moment it connects, often before the test's next
// step (accept, refuse, drop) has run. It waits for that step; the client's
// repeats of it change nothing meanwhile.
struct peer_held_syn {
  ip_addr addr;
  u16 port;
  u16 vport;
  u32 seq;
  u16 window;
  long mss;
};

// Both pointers are stored as given, so the pool and the name text must live until peer_end_check
// has read them.
struct peer_watched_pool {
  const block_pool* pool;
  const char* name;
};

struct peer_world {
  std::vector<peer_conn> conns;
  int current = -1;
  std::vector<peer_rule> rules;
  std::vector<peer_held_syn> held;
  std::vector<peer_name> names;
  // Names in the order the queries arrived, repeats included.
  std::vector<std::string> asked;
  std::vector<ip_addr> known;       // addresses the client has learned
  // Snapshot taken at the end of peer_boot; peer_end_check treats a process outside it as one the
  // test started.
  std::vector<ek_process*> system;  // processes running after boot
  std::vector<peer_watched_pool> pools;
  // Window and MSS given to connections from now on; peer_new_conn copies the window into the
  // connection, while the MSS is read here when a SYN goes out.
  u16 window = PEER_WINDOW;
  u16 mss = PEER_MSS;
  u8 acks = PEER_ACKS_ON;
  u32 ack_delay_ms = 0;
  u32 limit_ms = PEER_WAIT_MS;
  u32 next_iss = 1000000;
  u16 next_port = PEER_FIRST_PORT;
  std::string context;  // the script line being run, for the messages
};

peer_world world;

// Returns false so that a failing step can record its message and return in one statement. The
// message goes through world.context, which is empty for calls made outside a script.
bool peer_fail(const std::string& why) {
  peer_errors.push_back(world.context + why);
  return false;
}

std::string peer_label(const peer_conn& c) { return "connection " + c.name; }

bool peer_no_current() { return peer_fail("no connection yet (accept or open one first)"); }

ip_addr peer_addr_at(const netf_frame& f, u16 off) {
  return net_ip(f.at(off), f.at(static_cast<u16>(off + 1)), f.at(static_cast<u16>(off + 2)),
                f.at(static_cast<u16>(off + 3)));
}

std::string peer_addr_text(const ip_addr& a) {
  char buf[ADDR_TEXT_SIZE];
  (void)addr_format(&a, buf);
  return buf;
}

// Tells whether the client already has an ARP entry for the address, judged by what the peer has
// announced or answered so far.
bool peer_known(const ip_addr& a) {
  return std::any_of(world.known.begin(), world.known.end(), [&](const ip_addr& k) { return net_ip_eq(k, a); });
}

peer_rule* peer_rule_for(const ip_addr& a, u16 port) {
  for (peer_rule& r : world.rules) {
    if (r.port == port && net_ip_eq(r.addr, a)) return &r;
  }
  return nullptr;
}

// Keeps at most one rule per address and port: a second call changes the kind and leaves the hit
// count running, which is why peer_refuse compares against a count taken earlier. The returned
// reference lasts until the next rule is added.
peer_rule& peer_set_rule(const ip_addr& a, u16 port, u8 kind) {
  peer_rule* r = peer_rule_for(a, port);
  if (r == nullptr) {
    world.rules.push_back(peer_rule{a, port, kind, 0});
    return world.rules.back();
  }
  r->kind = kind;
  return *r;
}

// The newest connection with this address pair.
peer_conn* peer_lookup(const ip_addr& a, u16 port, u16 vport) {
  // Searched from the back because a port pair can be used again after a close, and the closed
  // connection is still in the list ahead of its successor.
  for (auto it = world.conns.rbegin(); it != world.conns.rend(); ++it) {
    if (it->port == port && it->vport == vport && net_ip_eq(it->addr, a)) return &*it;
  }
  return nullptr;
}

// Sequence numbers the segment takes: SYN and FIN count as one each. Ten bytes sent with a FIN
// take 11, so the acknowledgement that covers them fully is seq + 11.
u32 peer_seq_len(const peer_segment& s) {
  return static_cast<u32>(s.data.size()) + ((s.flags & TCP_SYN) != 0 ? 1 : 0) + ((s.flags & TCP_FIN) != 0 ? 1 : 0);
}

// ---------------------------------------------------------------------------
// Wire out.

netf_bytes peer_arp(u16 op, const u8* target_hw, const ip_addr& sender, const ip_addr& target) {
  netf_bytes body(28, 0);
  // Hardware type 1 (Ethernet), protocol 0x0800 (IPv4), address lengths 6 and 4, then the
  // operation in network order.
  const u8 head[8] = {0, 1, 8, 0, 6, 4, static_cast<u8>(op >> 8), static_cast<u8>(op)};
  std::copy(head, head + 8, body.begin());
  std::copy(NETF_PEER_MAC, NETF_PEER_MAC + 6, body.begin() + 8);
  for (u8 i = 0; i < 4; ++i) {
    body[14 + i] = net_ip_byte(sender, i);
    body[24 + i] = net_ip_byte(target, i);
  }
  std::copy(target_hw, target_hw + 6, body.begin() + 18);
  static constexpr u8 broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  return netf_eth(op == 1 ? broadcast : target_hw, NETF_PEER_MAC, NET_ETHTYPE_ARP, body);
}

// A host that is about to send from an address the client has not heard of
// asks for the client's address first; the client learns the sender from
// the request, so no first packet of its answer is lost to ARP.
void peer_announce(const ip_addr& a) {
  if (peer_known(a)) return;
  // Recorded before the request goes out, so each address is announced once.
  world.known.push_back(a);
  static constexpr u8 nobody[6] = {};
  netf_receive(peer_arp(1, nobody, a, host_addr));
}

// One segment on the wire from the peer's end of c; a SYN carries the MSS
// option.
void peer_packet_out(const peer_conn& c, u8 flags, u32 seq, u32 ack, std::string_view data) {
  // The address has to be known before the segment arrives, or the client's answer would first
  // need an ARP exchange.
  peer_announce(c.addr);
  netf_tcp t;
  t.src_port = c.port;
  t.dst_port = c.vport;
  t.seq = seq;
  t.ack = ack;
  t.flags = flags;
  t.window = c.window;
  if ((flags & TCP_SYN) != 0) t.options = netf_mss_option(world.mss);
  netf_ip ip;
  ip.src = c.addr;
  ip.dst = host_addr;
  netf_receive_ip(netf_tcp_packet(ip, t, netf_bytes(data.begin(), data.end())));
}

// While acknowledgements are held, the peer's own segments repeat the last
// one it gave, so that nothing new is acknowledged by them either; a pure
// ACK (all) acknowledges everything.
void peer_segment_out(peer_conn& c, u8 flags, u32 seq, std::string_view data, bool all = false) {
  u32 ack = 0;
  if ((flags & TCP_ACK) != 0) {
    // With acknowledgements off, ack_sent 5000 and rcv_nxt 5100, a data segment still says 5000,
    // while a call with all set says 5100 and moves ack_sent there.
    ack = world.acks == PEER_ACKS_OFF && !all ? c.ack_sent : c.rcv_nxt;
    c.ack_sent = ack;
    // Any segment that acknowledges everything settles the debt, so data going out at the right
    // moment spares the delayed ACK.
    if (ack == c.rcv_nxt) c.ack_owed = false;
  }
  peer_packet_out(c, flags, seq, ack, data);
}

void peer_ack_now(peer_conn& c) { peer_segment_out(c, TCP_ACK, c.snd_nxt, {}, true); }

// A segment that takes sequence space; kept until it is acknowledged.
void peer_transmit(peer_conn& c, u8 flags, std::string_view data) {
  peer_segment s{c.snd_nxt, flags, std::string(data)};
  // One timer covers the whole unacked list. It starts when the list goes from empty to filled;
  // restarting it for later segments would keep putting off the repeat of the oldest one.
  if (c.unacked.empty()) {
    c.sent_ms = netf_now_ms;
    c.retries = 0;
  }
  c.snd_nxt += peer_seq_len(s);
  // Stored before it is sent, so that the segment is already in the books when the client's answer
  // to it is taken.
  c.unacked.push_back(s);
  peer_segment_out(c, flags, s.seq, s.data);
}

// The answer of a host with no connection for a segment (RFC 793's reset
// generation): from the acknowledgement it carried, or acknowledging it.
void peer_reset_answer(const ip_addr& a, u16 port, u16 vport, u32 seq, u32 ack, u8 flags, u32 len) {
  // A throwaway connection that only carries the address and ports; nothing is added to the world,
  // so later segments of the same pair meet no connection either.
  peer_conn none{};
  none.addr = a;
  none.port = port;
  none.vport = vport;
  // A segment with an ACK is answered by a reset placed at that acknowledgement number. One
  // without gets a reset acknowledging what it took: a bare SYN at 1000 is answered with ack 1001.
  if ((flags & TCP_ACK) != 0) {
    peer_packet_out(none, TCP_RST, ack, 0, {});
  } else {
    u32 took = len + ((flags & TCP_SYN) != 0 ? 1 : 0) + ((flags & TCP_FIN) != 0 ? 1 : 0);
    peer_packet_out(none, TCP_RST | TCP_ACK, 0, seq + took, {});
  }
}

// At most one segment of pending data (or the FIN) per call, so that the
// client's answer to it is taken before the next goes out.
bool peer_output(peer_conn& c) {
  if (c.state != PEER_OPEN || c.fin_sent) return false;
  if (!c.pending.empty()) {
    u32 in_flight = c.snd_nxt - c.snd_una;
    // The subtraction is guarded because the client may shrink its window below what is already in
    // flight; unsigned arithmetic would then give a huge room.
    u32 room = c.their_window > in_flight ? c.their_window - in_flight : 0;
    // A full window stops output here; peer_timers takes over with a probe if the window stays at
    // zero.
    if (room == 0) return false;
    std::string& piece = c.pending.front();
    // Pieces are never merged, so each one starts a segment of its own. With their_mss 536 and
    // enough room, a piece of 1000 bytes goes out as 536 and then 464.
    std::size_t n = std::min<std::size_t>({piece.size(), c.their_mss, room});
    u8 flags = TCP_ACK | TCP_PSH;
    bool last = n == piece.size() && c.pending.size() == 1;
    // The FIN rides on the last data segment when it is already queued; otherwise it leaves alone
    // further down.
    if (last && c.fin_queued) flags |= TCP_FIN;
    std::string data = piece.substr(0, n);
    piece.erase(0, n);
    if (piece.empty()) c.pending.erase(c.pending.begin());
    if ((flags & TCP_FIN) != 0) c.fin_sent = true;
    peer_transmit(c, flags, data);
    return true;
  }
  if (c.fin_queued) {
    c.fin_sent = true;
    peer_transmit(c, TCP_FIN | TCP_ACK, {});
    return true;
  }
  return false;
}

// Closed means both FINs are through and the peer's own is acknowledged, since snd_una reaches
// snd_nxt only when nothing is outstanding. An already closed connection is left as it is.
void peer_check_closed(peer_conn& c) {
  if (c.state != PEER_CLOSED && c.fin_in && c.fin_sent && c.snd_una == c.snd_nxt) c.state = PEER_CLOSED;
}

// In the delayed and off modes the debt is only noted. The due time is set by the first
// unacknowledged arrival and not moved by later ones, so steady traffic can't postpone the ACK for
// ever.
void peer_owe_ack(peer_conn& c) {
  if (world.acks == PEER_ACKS_ON) {
    peer_ack_now(c);
  } else if (!c.ack_owed) {
    c.ack_owed = true;
    c.ack_due_ms = netf_now_ms + world.ack_delay_ms;
  }
}

// ---------------------------------------------------------------------------
// Wire in.

void peer_arp_in(const netf_frame& f) {
  // Offsets count from the start of the Ethernet frame: operation at 20, sender MAC at 22, sender
  // IP at 28, target IP at 38.
  if (f.bytes.size() < NET_ARP_FRAME_LEN || f.get16(20) != 1) return;  // Velmora's replies need nothing
  ip_addr target = peer_addr_at(f, 38);
  // A request for the client's own address stays unanswered; a reply would claim that address for
  // the peer.
  if (net_ip_eq(target, host_addr)) return;
  // The peer plays every other host of the LAN, the router included.
  if (!peer_known(target)) world.known.push_back(target);
  // The requested address becomes the sender of the reply, and the requester's MAC and IP become
  // its target.
  netf_receive(peer_arp(2, &f.bytes[22], target, peer_addr_at(f, 28)));
}

void peer_dns_in(const netf_frame& f) {
  netf_bytes q = f.udp_payload();
  if (q.size() < 12) {
    peer_fail("the client sent a DNS query shorter than its header");
    return;
  }
  std::string name;
  // The question's name follows the 12-byte header as length-prefixed labels. A label of 3 at
  // offset 12 puts the next length byte at 16, and a length of 0 ends the name.
  std::size_t pos = 12;
  for (;;) {
    // Refuses a length byte beyond the end, a compression pointer (top two bits) and a label that
    // runs past the query, so the append below stays inside q.
    if (pos >= q.size() || (q[pos] & 0xC0) != 0 || pos + 1 + q[pos] > q.size()) {
      peer_fail("the client sent a DNS query with a malformed name");
      return;
    }
    u8 len = q[pos];
    if (len == 0) break;
    if (!name.empty()) name += '.';
    name.append(q.begin() + static_cast<long>(pos + 1), q.begin() + static_cast<long>(pos + 1 + len));
    pos += 1u + len;
  }
  // Recorded before the rules are consulted, so silent and unknown names show up in peer_dns_asked
  // too.
  world.asked.push_back(name);
  const peer_name* rule = nullptr;
  for (const peer_name& n : world.names) {
    // No break: the last rule given for a name wins, so a script can change an answer midway. The
    // comparison is exact, letter case included.
    if (n.name == name) rule = &n;
  }
  if (rule != nullptr && rule->kind == PEER_NAME_SILENT) return;
  u16 id = static_cast<u16>(q[0] << 8 | q[1]);
  // A name the script did not give fails, as a real server's name error.
  netf_bytes answer = dnsm_answer(id, name, {}, 3);
  if (rule != nullptr && rule->kind == PEER_NAME_ADDRESS) {
    const ip_addr& a = rule->address;
    answer = dnsm_answer(id, name,
                         {dnsm_a(dnsm_ptr(), net_ip_byte(a, 0), net_ip_byte(a, 1), net_ip_byte(a, 2), net_ip_byte(a, 3))});
  }
  netf_ip h;
  // The answer comes from whichever address the query was sent to, and goes back to the port it
  // came from.
  h.src = peer_addr_at(f, NET_IP_DST);
  h.dst = host_addr;
  h.proto = NET_PROTO_UDP;
  peer_announce(h.src);
  netf_receive_ip(netf_ipv4(h, netf_udp(DNS_PORT, f.get16(NET_UDP_SRCPORT), answer)));
}

// A connection before its handshake, named by the peer's port, its sequence
// numbers drawn a million apart so that the streams are easy to tell apart.
peer_conn peer_new_conn(const ip_addr& a, u16 port, u16 vport, u8 state) {
  peer_conn c{};
  c.name = std::to_string(port);
  c.addr = a;
  c.port = port;
  c.vport = vport;
  c.state = state;
  // The counter belongs to the world, so a connection that reuses a port pair still gets a
  // different starting number.
  c.iss = world.next_iss;
  world.next_iss += 1000000;
  c.snd_una = c.iss;
  c.snd_nxt = c.iss;
  c.window = world.window;
  c.their_mss = 536;  // RFC 879's default, until the client's option says more
  return c;
}

void peer_syn_in(const ip_addr& a, u16 port, u16 vport, u32 seq, u16 window, long mss, bool may_hold = true) {
  peer_rule* r = peer_rule_for(a, port);
  if (r != nullptr && r->kind == PEER_RULE_UNDECIDED) r = nullptr;
  if (r == nullptr && may_hold) {
    for (const peer_held_syn& h : world.held) {
      if (h.port == port && h.vport == vport && net_ip_eq(h.addr, a)) return;  // a repeat: held already
    }
    world.held.push_back(peer_held_syn{a, port, vport, seq, window, mss});
    return;
  }
  if (r != nullptr && r->kind == PEER_RULE_DROP) {
    ++r->hits;
    return;
  }
  if (r == nullptr || r->kind == PEER_RULE_REFUSE) {
    if (r != nullptr) {
      ++r->hits;
      r->kind = PEER_RULE_UNDECIDED;
    }
    peer_reset_answer(a, port, vport, seq, 0, TCP_SYN, 0);
    return;
  }
  r->kind = PEER_RULE_UNDECIDED;
  peer_conn c = peer_new_conn(a, port, vport, PEER_SYN_RCVD);
  c.irs = seq;
  c.rcv_nxt = seq + 1;
  c.ack_sent = c.rcv_nxt;
  if (mss > 0) c.their_mss = static_cast<u16>(mss);
  c.their_window = window;
  world.conns.push_back(c);
  peer_transmit(world.conns.back(), TCP_SYN | TCP_ACK, {});
}

// The acknowledgement field of a segment from the client.
void peer_acked(peer_conn& c, u32 ack, u16 window) {
  // Differences are compared as signed 32-bit values so that the order holds across the wrap of
  // the sequence space. A plain comparison of ack and snd_nxt would fail there.
  if (static_cast<s32>(ack - c.snd_nxt) > 0) {
    peer_fail(peer_label(c) + ": the client acknowledged " + std::to_string(ack - c.snd_nxt) +
              " bytes the peer never sent");
    return;
  }
  // Taken before the duplicate check, since a window update often repeats the old acknowledgement
  // number.
  c.their_window = window;
  if (static_cast<s32>(ack - c.snd_una) <= 0) return;
  c.snd_una = ack;
  while (!c.unacked.empty()) {
    peer_segment& s = c.unacked.front();
    s32 covered = static_cast<s32>(ack - s.seq);
    // The list is in sequence order, so removal stops at the first segment not fully covered.
    if (covered >= static_cast<s32>(peer_seq_len(s))) {
      c.unacked.erase(c.unacked.begin());
      continue;
    }
    if (covered > 0) {  // a part of a data segment: only the rest is repeated
      // With ten bytes at 5000 and ack 5004, covered is 4: six bytes remain, now starting at 5004.
      // A FIN on the segment stays, so its length is still right.
      s.data.erase(0, static_cast<std::size_t>(covered));
      s.seq = ack;
    }
    break;
  }
  // Progress restarts the timer and the back-off for whatever is still outstanding.
  c.retries = 0;
  c.sent_ms = netf_now_ms;
  if (c.state == PEER_SYN_RCVD && ack == c.iss + 1) c.state = PEER_OPEN;
}

// The client's payload at seq: bytes sent before are compared with what
// came the first time; new bytes join the stream, as far as the window goes.
bool peer_data_in(peer_conn& c, u32 seq, const std::string& data) {
  c.segments.push_back(data);
  // Offset of the segment in the stream; irs + 1 is the number of the first byte. Being unsigned,
  // a segment from before the start becomes a very large offset and is reported as a gap.
  u32 pos = seq - (c.irs + 1);
  if (pos > c.stream.size()) {
    peer_fail(peer_label(c) + ": the client sent bytes " + std::to_string(pos - c.stream.size()) +
              " past the end of its stream (a gap)");
    return false;
  }
  // With 10 bytes in the stream and 8 arriving at offset 5, old is 5 and fresh is 3. The five are
  // compared and three are appended.
  std::size_t old = std::min(data.size(), c.stream.size() - pos);
  if (old > 0) {
    // Counted per segment, however many old bytes it holds; peer_expect_repeat uses up one count
    // at a time.
    ++c.repeats;
    if (c.stream.compare(pos, old, data, 0, old) != 0) {
      peer_fail(peer_label(c) + ": the client repeated \"" + peer_escape(c.stream.substr(pos, old)) + "\" as \"" +
                peer_escape(data.substr(0, old)) + "\"");
    }
  }
  // The window limits the new bytes of one segment and isn't reduced by data no expect has read
  // yet. With a window of 0 nothing is taken, and the ACK repeats the old number.
  std::size_t fresh = std::min<std::size_t>(data.size() - old, c.window);
  if (fresh > 0 && c.fin_in) return peer_fail(peer_label(c) + ": the client sent bytes after its FIN");
  c.stream.append(data, old, fresh);
  c.rcv_nxt += static_cast<u32>(fresh);
  return old + fresh == data.size();
}

void peer_tcp_in(const netf_frame& f) {
  std::string fault = tcp_frame_fault(f);
  if (!fault.empty()) {
    peer_fail("the client sent a broken segment: " + fault);
    return;
  }
  ip_addr a = peer_addr_at(f, NET_IP_DST);
  u16 vport = f.get16(NET_TCP_SRCPORT);
  u16 port = f.get16(NET_TCP_DSTPORT);
  u32 seq = f.get32(NET_TCP_SEQ);
  u32 ack = f.get32(NET_TCP_ACK);
  u8 flags = f.at(NET_TCP_FLAGS) & TCP_CTL;
  u16 window = f.get16(NET_TCP_WINDOW);
  netf_bytes payload = f.tcp_payload();
  std::string data(payload.begin(), payload.end());
  bool syn = (flags & TCP_SYN) != 0;
  bool has_ack = (flags & TCP_ACK) != 0;

  peer_conn* c = peer_lookup(a, port, vport);
  if (c == nullptr || (c->state == PEER_CLOSED && syn && !has_ack)) {
    if ((flags & TCP_RST) != 0) return;
    if (syn && !has_ack) {
      peer_syn_in(a, port, vport, seq, window, tcp_frame_mss(f));
    } else {
      peer_reset_answer(a, port, vport, seq, ack, flags, static_cast<u32>(data.size()));
    }
    return;
  }
  if ((flags & TCP_RST) != 0) {
    c->rst_in = c->state != PEER_CLOSED || c->rst_in;
    c->state = PEER_CLOSED;
    c->unacked.clear();
    c->pending.clear();
    return;
  }
  if (c->state == PEER_CLOSED) {
    // As in TIME-WAIT: a repeated FIN is acknowledged again.
    if (!c->rst_in && !c->rst_out && ((flags & TCP_FIN) != 0 || !data.empty())) peer_ack_now(*c);
    return;
  }
  if (c->state == PEER_SYN_SENT) {
    if (syn && has_ack && ack == c->iss + 1) {
      c->irs = seq;
      c->rcv_nxt = seq + 1;
      long mss = tcp_frame_mss(f);
      if (mss > 0) c->their_mss = static_cast<u16>(mss);
      peer_acked(*c, ack, window);
      c->state = PEER_OPEN;
      // The handshake is completed at once, unless its ACK is to be lost.
      if (!c->ack_lost) peer_ack_now(*c);
    }
    return;  // anything else (an acknowledgement of a repeated SYN) waits for the SYN-ACK
  }
  if (syn) {
    // The client repeated its SYN: the SYN-ACK goes again.
    if (c->state == PEER_SYN_RCVD && seq == c->irs && !c->unacked.empty()) {
      peer_segment_out(*c, c->unacked.front().flags, c->unacked.front().seq, {});
    }
    return;
  }
  if (has_ack) peer_acked(*c, ack, window);
  bool owe = false;
  bool whole = true;
  if (!data.empty()) {
    whole = peer_data_in(*c, seq, data);
    owe = true;
  }
  if ((flags & TCP_FIN) != 0) {
    if (whole && seq + data.size() == c->rcv_nxt && !c->fin_in) {
      c->fin_in = true;
      c->rcv_nxt += 1;
    }
    owe = true;
  }
  if (owe) peer_owe_ack(*c);
  peer_check_closed(*c);
}

// Frames of other types, and IP frames too short to hold UDP headers, are dropped without a
// message. The length test comes before the fixed offsets below are read.
void peer_frame_in(const netf_frame& f) {
  if (f.bytes.size() < NET_ETH_HLEN) return;
  u16 type = f.get16(NET_ETH_TYPE);
  if (type == NET_ETHTYPE_ARP) {
    peer_arp_in(f);
    return;
  }
  if (type != NET_ETHTYPE_IP || f.bytes.size() < NET_UDP_DATA) return;
  if (f.at(NET_IP_PROTO) == NET_PROTO_TCP) {
    peer_tcp_in(f);
  } else if (f.at(NET_IP_PROTO) == NET_PROTO_UDP && f.get16(NET_UDP_DSTPORT) == DNS_PORT) {
    peer_dns_in(f);
  }
}

// ---------------------------------------------------------------------------
// Running.

// Takes the frames the client sent, oldest first; the peer's answers may
// make the client send more, which are taken in the same round.
bool peer_pump() {
  bool any = false;
  // The bound ends a round in which both sides keep answering each other; peer_settle then reports
  // it if the traffic never stops.
  for (int n = 0; n < 2000 && !netf_sent.empty(); ++n) {
    // Moved out and removed first, because an answer makes the driver append to netf_sent and may
    // relocate its elements while f is in use.
    netf_frame f = std::move(netf_sent.front());
    netf_sent.erase(netf_sent.begin());
    peer_frame_in(f);
    any = true;
  }
  return any;
}

// Held SYNs whose port has a rule now are answered by it.
void peer_release_held() {
  std::vector<peer_held_syn> keep;
  std::vector<peer_held_syn> held;
  held.swap(world.held);
  for (const peer_held_syn& h : held) {
    const peer_rule* r = peer_rule_for(h.addr, h.port);
    if (r == nullptr || r->kind == PEER_RULE_UNDECIDED) {
      keep.push_back(h);
      continue;
    }
    peer_syn_in(h.addr, h.port, h.vport, h.seq, h.window, h.mss, false);
  }
  for (const peer_held_syn& h : keep) world.held.push_back(h);
}

// The peer's clock: retransmissions, delayed acknowledgements, window probes.
void peer_timers() {
  for (peer_conn& c : world.conns) {
    if (c.state == PEER_CLOSED) continue;
    if (c.ack_owed && world.acks == PEER_ACKS_DELAY && static_cast<s32>(netf_now_ms - c.ack_due_ms) >= 0) {
      peer_ack_now(c);
    }
    // The interval doubles with each retry up to 16 times the base: factors 1, 2, 4, 8, 16, 16.
    // sent_ms is the last sending or progress, not the age of the segment.
    u32 rto = PEER_RTO_MS << std::min<u8>(c.retries, 4);
    if (netf_now_ms - c.sent_ms < rto) continue;
    if (!c.unacked.empty()) {
      if (c.retries == PEER_MAX_RETRIES) {
        peer_fail(peer_label(c) + ": the client never acknowledged what the peer sent; the peer gave up");
        c.state = PEER_CLOSED;
        continue;
      }
      ++c.retries;
      c.sent_ms = netf_now_ms;
      // Repeats the whole unacked list in order with the original sequence numbers, while the
      // acknowledgement number is the current one.
      for (const peer_segment& s : c.unacked) peer_segment_out(c, s.flags, s.seq, s.data);
    } else if (c.state == PEER_OPEN && !c.pending.empty() && c.their_window == 0) {
      // A zero window is probed with one byte, or the peer would wait for
      // ever should the client's window update never come.
      std::string& piece = c.pending.front();
      std::string probe = piece.substr(0, 1);
      piece.erase(0, 1);
      if (piece.empty()) c.pending.erase(c.pending.begin());
      // The probe byte is real data: it leaves pending and joins unacked. If the client doesn't
      // take it, the retransmission branch above repeats it.
      peer_transmit(c, TCP_ACK | TCP_PSH, probe);
    }
  }
}

void peer_tick() {
  netf_now_ms += TCPIP_TICK_MS;
  peer_settle();  // what the client sent in this tick is taken before the peer's clock runs
  peer_timers();
  peer_settle();
}

// Waits, bounded, until done() holds; false when the bound passed first.
template <typename F>
bool peer_until(F done) {
  peer_settle();
  // done() is asked before the bound, so the state after the last tick still counts. With ticks of
  // 500 ms and a limit of 1200, three ticks pass before false is returned; a condition that holds
  // at once costs no time.
  for (u32 waited = 0; !done(); waited += TCPIP_TICK_MS) {
    if (waited >= world.limit_ms) return false;
    peer_tick();
  }
  return true;
}

std::string peer_waited() { return "waited " + std::to_string(world.limit_ms) + " ms"; }

}  // namespace

// One kernel step at a time, the peer taking what was sent after each, as
// the main loop polls the driver on every step: an answer can reach the
// client before the next of its queued events runs.
void peer_settle() {
  for (int step = 0; step < 4096; ++step) {
    (void)ek_run_once();
    bool took = peer_pump();
    if (!world.held.empty()) peer_release_held();
    bool sent = false;
    for (std::size_t i = 0; i < world.conns.size(); ++i) sent = peer_output(world.conns[i]) || sent;
    if (!took && !sent && netf_sent.empty() && ek_queued_count() == 0) return;
  }
  peer_fail("the exchange did not come to rest");
}

// ---------------------------------------------------------------------------
// Steps.

bool peer_accept(ip_addr at, u16 port, std::string_view name) {
  peer_set_rule(at, port, PEER_RULE_ACCEPT);
  auto waiting = [&]() -> peer_conn* {
    for (peer_conn& c : world.conns) {
      // Takes the oldest unclaimed one past its handshake. One that has already closed again still
      // qualifies, so a short exchange isn't missed.
      if (!c.claimed && c.port == port && net_ip_eq(c.addr, at) && c.state != PEER_SYN_RCVD) return &c;
    }
    return nullptr;
  };
  if (!peer_until([&] { return waiting() != nullptr; })) {
    return peer_fail(peer_waited() + " for a connection to " + peer_addr_text(at) + ":" + std::to_string(port));
  }
  // Looked up again after the wait, as the vector may have grown and moved.
  peer_conn* c = waiting();
  c->claimed = true;
  if (!name.empty()) c->name = name;
  world.current = static_cast<int>(c - world.conns.data());
  return true;
}

bool peer_refuse(ip_addr at, u16 port) {
  peer_rule& r = peer_set_rule(at, port, PEER_RULE_REFUSE);
  // Only a SYN that comes after this call satisfies the step, even if earlier ones were refused or
  // dropped under the same rule.
  int before = r.hits;
  std::size_t index = static_cast<std::size_t>(&r - world.rules.data());
  if (!peer_until([&] { return world.rules[index].hits > before; })) {
    return peer_fail(peer_waited() + " for a connection to " + peer_addr_text(at) + ":" + std::to_string(port));
  }
  return true;
}

void peer_drop(ip_addr at, u16 port) { (void)peer_set_rule(at, port, PEER_RULE_DROP); }

bool peer_open(ip_addr from, u16 from_port, u16 vport, std::string_view name, bool refused, bool ack_lost) {
  peer_conn c = peer_new_conn(from, from_port != 0 ? from_port : world.next_port++, vport, PEER_SYN_SENT);
  c.name = name.empty() ? std::to_string(vport) : std::string(name);
  c.claimed = true;
  c.ack_lost = ack_lost;
  world.conns.push_back(c);
  std::size_t index = world.conns.size() - 1;
  world.current = static_cast<int>(index);
  peer_transmit(world.conns[index], TCP_SYN, {});
  if (!peer_until([&] { return world.conns[index].state != PEER_SYN_SENT; })) {
    return peer_fail(peer_waited() + " for the client to answer the SYN to port " + std::to_string(vport));
  }
  const peer_conn& made = world.conns[index];
  if (refused && !made.rst_in) return peer_fail(peer_label(made) + ": the client accepted the connection");
  if (!refused && made.state != PEER_OPEN) return peer_fail(peer_label(made) + ": the client refused the connection");
  return true;
}

bool peer_on(std::string_view name) {
  // Newest first, so a name used twice means the later connection.
  for (std::size_t i = world.conns.size(); i-- > 0;) {
    if (world.conns[i].name == name) {
      world.current = static_cast<int>(i);
      return true;
    }
  }
  return peer_fail("no connection named " + std::string(name));
}

void peer_send(const std::vector<std::string>& pieces, bool fin) {
  peer_conn* c = peer_current();
  if (c == nullptr) {
    (void)peer_no_current();
    return;
  }
  if (c->fin_queued || c->state == PEER_CLOSED) {
    (void)peer_fail(peer_label(*c) + ": the peer has closed or reset it");
    return;
  }
  for (const std::string& p : pieces) {
    // Empty pieces are skipped: they would leave a front element from which peer_output makes a
    // segment without data.
    if (!p.empty()) c->pending.push_back(p);
  }
  c->fin_queued = fin;
  // Doesn't wait for the client to acknowledge; what the window keeps back goes out in later
  // settles or ticks.
  peer_settle();
}

// Matches want against the unread part of the stream, however the client split it into segments.
// On success only want's bytes are marked read, and a surplus is left for the next expect.
bool peer_expect(std::string_view want) {
  peer_conn* cp = peer_current();
  if (cp == nullptr) return peer_no_current();
  std::size_t index = static_cast<std::size_t>(world.current);
  auto unread = [&] { return std::string_view(world.conns[index].stream).substr(world.conns[index].read); };
  auto differs = [&] {
    // Compares the common prefix, so a wrong byte ends the wait at once. For want "HELLO", unread
    // "HEL" waits on while "HEX" fails immediately.
    std::string_view u = unread();
    std::size_t n = std::min(u.size(), want.size());
    return u.substr(0, n) != want.substr(0, n);
  };
  bool settled = peer_until([&] {
    const peer_conn& c = world.conns[index];
    // The client's close also ends the wait, as no more bytes can follow it.
    return differs() || unread().size() >= want.size() || c.fin_in || c.state == PEER_CLOSED;
  });
  peer_conn& c = world.conns[index];
  if (!differs() && unread().size() >= want.size()) {
    c.read += want.size();
    return true;
  }
  std::string why;
  if (!differs()) {
    why = !settled ? " (" + peer_waited() + ")"
          : c.rst_in ? " (the client reset the connection)"
                     : " (the client closed the connection)";
  }
  return peer_fail(peer_label(c) + ": expected \"" + peer_escape(want) + "\", received \"" + peer_escape(unread()) +
                   "\"" + why);
}

namespace {

// Unread bytes at this point mean the client sent something the script did not account for; before
// names the event in the message.
bool peer_unread_is_empty(const peer_conn& c, const char* before) {
  if (c.read == c.stream.size()) return true;
  return peer_fail(peer_label(c) + ": received \"" + peer_escape(std::string_view(c.stream).substr(c.read)) +
                   "\" that no expect read, before " + before);
}

}  // namespace

bool peer_expect_close() {
  peer_conn* cp = peer_current();
  if (cp == nullptr) return peer_no_current();
  std::size_t index = static_cast<std::size_t>(world.current);
  // Either ending stops the wait. A reset that follows a FIN still passes as a close, since fin_in
  // is tested on its own below.
  bool settled = peer_until([&] { return world.conns[index].fin_in || world.conns[index].rst_in; });
  const peer_conn& c = world.conns[index];
  if (!settled) return peer_fail(peer_label(c) + ": " + peer_waited() + " for the client to close");
  if (!c.fin_in) return peer_fail(peer_label(c) + ": the client reset the connection instead of closing it");
  return peer_unread_is_empty(c, "the close");
}

bool peer_expect_reset() {
  peer_conn* cp = peer_current();
  if (cp == nullptr) return peer_no_current();
  std::size_t index = static_cast<std::size_t>(world.current);
  // A close without a reset also ends the wait, giving an immediate failure instead of one after
  // the full limit.
  bool settled = peer_until([&] { return world.conns[index].rst_in || world.conns[index].state == PEER_CLOSED; });
  const peer_conn& c = world.conns[index];
  if (!c.rst_in) {
    return peer_fail(peer_label(c) + ": " + (settled ? "the connection ended without a reset from the client"
                                                     : peer_waited() + " for the client to reset"));
  }
  return peer_unread_is_empty(c, "the reset");
}

bool peer_expect_repeat() {
  peer_conn* cp = peer_current();
  if (cp == nullptr) return peer_no_current();
  std::size_t index = static_cast<std::size_t>(world.current);
  // Each call uses up one repeat, and a repeat seen before the call counts. Two calls in a row
  // need two repeated segments.
  if (!peer_until([&] { return world.conns[index].repeats > world.conns[index].repeats_expected; })) {
    return peer_fail(peer_label(world.conns[index]) + ": " + peer_waited() + " for the client to send bytes again");
  }
  ++world.conns[index].repeats_expected;
  return true;
}

bool peer_expect_nothing() {
  peer_conn* c = peer_current();
  if (c == nullptr) return peer_no_current();
  peer_settle();
  // The current connection is fetched again because settling may have added one and moved the
  // vector.
  return peer_unread_is_empty(*peer_current(), "this line");
}

void peer_fin() { peer_send({}, true); }

void peer_rst() {
  peer_conn* c = peer_current();
  if (c == nullptr) {
    (void)peer_no_current();
    return;
  }
  if (c->state == PEER_CLOSED) {
    (void)peer_fail(peer_label(*c) + ": already closed");
    return;
  }
  c->state = PEER_CLOSED;
  // Marks the end as the peer's doing, so late data or a FIN from the client isn't acknowledged as
  // after an orderly close.
  c->rst_out = true;
  c->pending.clear();
  c->unacked.clear();
  peer_segment_out(*c, TCP_RST | TCP_ACK, c->snd_nxt, {});
  peer_settle();
}

void peer_wait(u32 ms) {
  peer_settle();
  // Time moves in whole ticks, so ms is rounded up: with 500 ms ticks, 600 waits 1000. Zero only
  // settles.
  for (u32 waited = 0; waited < ms; waited += TCPIP_TICK_MS) peer_tick();
}

// Applies to the current connection and to later ones. Nothing is sent here, so the client learns
// the window from the next segment the peer sends.
void peer_window(u16 window) {
  world.window = window;
  if (peer_conn* c = peer_current()) c->window = window;
}

void peer_mss(u16 mss) { world.mss = mss; }

void peer_acks(peer_acks_mode mode, u32 delay_ms) {
  world.acks = mode;
  world.ack_delay_ms = delay_ms;
  if (mode != PEER_ACKS_ON) return;
  // Switching back on pays what the held or delayed modes left owing, on all open connections and
  // not just the current one.
  for (peer_conn& c : world.conns) {
    if (c.ack_owed && c.state != PEER_CLOSED) peer_ack_now(c);
  }
  peer_settle();
}

void peer_ack() {
  peer_conn* c = peer_current();
  if (c == nullptr) {
    (void)peer_no_current();
    return;
  }
  // Acknowledges everything received, also while acknowledgements are off; the mode itself stays
  // as it was.
  peer_ack_now(*c);
  peer_settle();
}

void peer_resolve(std::string_view name, peer_name_kind kind, ip_addr address) {
  world.names.push_back(peer_name{std::string(name), kind, address});
}

void peer_limit(u32 ms) { world.limit_ms = ms; }

// The pointer is good until the peer next takes in frames. Steps that wait keep world.current as
// an index instead.
peer_conn* peer_current() {
  if (world.current < 0) return nullptr;
  return &world.conns[static_cast<std::size_t>(world.current)];
}

peer_conn* peer_find(std::string_view name) {
  for (auto it = world.conns.rbegin(); it != world.conns.rend(); ++it) {
    if (it->name == name) return &*it;
  }
  return nullptr;
}

// Finds the client's own record of this connection. Its ports are in network order and the peer's
// in host order, and its local port is the peer's vport.
tcp_conn* peer_slot(const peer_conn& c) {
  for (tcp_conn& t : tcp_conns) {
    if ((t.tcp_state & TCP_STATE_MASK) != TCP_CLOSED && net_htons(t.local_port) == c.vport &&
        net_htons(t.remote_port) == c.port && net_ip_eq(t.remote_addr, c.addr)) {
      return &t;
    }
  }
  return nullptr;
}

const std::vector<std::string>& peer_dns_asked() { return world.asked; }

void peer_watch_pool(const block_pool* pool, const char* name) { world.pools.push_back({pool, name}); }

// ---------------------------------------------------------------------------
// Boot.

void peer_boot(const peer_options& options) {
  netf_boot();
  // A fresh world after netf_boot, so that nothing of an earlier test remains; the address the
  // boot taught the client is then entered by hand.
  world = peer_world{};
  world.known.push_back(NETF_PEER);  // netf_boot taught the client its address
  if (options.resolver) {
    dns_start(nullptr);
    // The queue is drained after each call, so the resolver has handled its start before it is
    // given a server.
    netf_run();
    dns_set_server(&NETF_PEER);
    netf_run();
  }
  if (options.toolkit) {
    con_use_backend(&con_mem_backend);
    con_mem_reset(options.width, options.height);
    con_init();
    vwt_init();
    netf_run();
  }
  // Taken after the resolver and toolkit are up, so that the end check neither ends them nor
  // counts them as the test's programs.
  for (ek_process* p = ek_process_list; p != nullptr; p = p->next) world.system.push_back(p);
  // Drops frames sent during the boot, so that the first settle sees only the test's own traffic.
  netf_sent.clear();
  peer_errors.clear();
}

// peer_errors is left alone, so a test can still read it afterwards.
void peer_shutdown() {
  world = peer_world{};
  netf_shutdown();
}

// ---------------------------------------------------------------------------
// Script.

namespace {

// quoted keeps a text apart from a word with the same letters: expect "close" waits for those
// bytes, expect close for the FIN.
struct peer_token {
  std::string text;
  bool quoted;
};

int peer_hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Splits a line into words, quoted texts (escapes resolved) and the '|'
// between pieces; a '#' outside quotes ends it. False on a broken text.
bool peer_tokens(std::string_view line, std::vector<peer_token>* out, std::string* err) {
  std::size_t i = 0;
  while (i < line.size()) {
    char ch = line[i];
    if (ch == ' ' || ch == '\t' || ch == '\r') {
      ++i;
    } else if (ch == '#') {
      break;
    } else if (ch == '|') {
      out->push_back({"|", false});
      ++i;
    } else if (ch == '"') {
      std::string t;
      // An escaped quote is consumed in the switch and so can't end the text. A backslash as the
      // last character runs into the missing-quote error on the next round.
      for (++i;; ++i) {
        if (i >= line.size()) {
          *err = "a text without its closing quote";
          return false;
        }
        char c = line[i];
        if (c == '"') break;
        if (c != '\\') {
          t += c;
          continue;
        }
        if (++i >= line.size()) continue;
        switch (line[i]) {
          case 'r': t += '\r'; break;
          case 'n': t += '\n'; break;
          case 't': t += '\t'; break;
          case '0': t += '\0'; break;
          case 'x': {
            int hi = i + 2 < line.size() ? peer_hex_digit(line[i + 1]) : -1;
            int lo = i + 2 < line.size() ? peer_hex_digit(line[i + 2]) : -1;
            if (hi < 0 || lo < 0) {
              *err = "a \\x without two hex digits";
              return false;
            }
            t += static_cast<char>(hi << 4 | lo);
            i += 2;
            break;
          }
          // Other escaped characters stand for themselves, which covers \" and \\.
          default: t += line[i]; break;
        }
      }
      ++i;
      out->push_back({t, true});
    } else {
      // A word also ends at |, # or a quote, so "A"|"B" splits into three tokens without spaces.
      std::size_t end = line.find_first_of(" \t\r|#\"", i);
      if (end == std::string_view::npos) end = line.size();
      out->push_back({std::string(line.substr(i, end - i)), false});
      i = end;
    }
  }
  return true;
}

using peer_args = std::vector<peer_token>;

// Accepts plain digits only, so signs and blanks fail before strtoul sees them. A value too long
// for strtoul comes back as its largest value and fails the max test. out is written on success
// alone.
bool peer_number(const peer_token& t, u32 max, u32* out) {
  if (t.quoted || t.text.empty() || t.text.find_first_not_of("0123456789") != std::string::npos) return false;
  unsigned long v = std::strtoul(t.text.c_str(), nullptr, 10);
  if (v > max) return false;
  *out = static_cast<u32>(v);
  return true;
}

bool peer_address(const std::string& text, ip_addr* out) { return addr_parse(text.c_str(), out); }

// "[ADDR:]PORT".
bool peer_endpoint(const peer_token& t, ip_addr* addr, u16* port) {
  std::size_t colon = t.text.find(':');
  *addr = NETF_PEER;
  if (colon != std::string::npos && !peer_address(t.text.substr(0, colon), addr)) return false;
  u32 p = 0;
  peer_token tail{colon == std::string::npos ? t.text : t.text.substr(colon + 1), false};
  // Port 0 is refused; peer_open uses it to mean that a port should be drawn.
  if (!peer_number(tail, 65535, &p) || p == 0) return false;
  *port = static_cast<u16>(p);
  return true;
}

// "as NAME" at args[i], if there.
bool peer_as(const peer_args& a, std::size_t* i, std::string* name) {
  if (*i + 1 < a.size() && !a[*i].quoted && a[*i].text == "as" && !a[*i + 1].quoted) {
    *name = a[*i + 1].text;
    *i += 2;
    return true;
  }
  return false;
}

bool peer_usage(const char* usage) { return peer_fail(std::string("usage: ") + usage); }

bool peer_do_accept(const peer_args& a) {
  ip_addr at{};
  u16 port = 0;
  std::string name;
  std::size_t i = 1;
  // The comma expression reads the optional name first and then checks that no argument is left.
  if (a.empty() || !peer_endpoint(a[0], &at, &port) || (peer_as(a, &i, &name), i != a.size())) {
    return peer_usage("accept [ADDR:]PORT [as NAME]");
  }
  return peer_accept(at, port, name);
}

bool peer_do_refuse(const peer_args& a) {
  ip_addr at{};
  u16 port = 0;
  if (a.size() != 1 || !peer_endpoint(a[0], &at, &port)) return peer_usage("refuse [ADDR:]PORT");
  return peer_refuse(at, port);
}

bool peer_do_drop(const peer_args& a) {
  ip_addr at{};
  u16 port = 0;
  if (a.size() != 1 || !peer_endpoint(a[0], &at, &port)) return peer_usage("drop [ADDR:]PORT");
  peer_drop(at, port);
  return true;
}

bool peer_do_open(const peer_args& a) {
  const char* usage = "open [ADDR:PORT ->] PORT [as NAME] [refused | ack-lost]";
  ip_addr from = NETF_PEER;
  u16 from_port = 0;
  std::size_t i = 0;
  if (a.size() >= 3 && a[1].text == "->") {
    if (a[0].text.find(':') == std::string::npos || !peer_endpoint(a[0], &from, &from_port)) return peer_usage(usage);
    i = 2;
  }
  ip_addr ignored{};
  u16 vport = 0;
  if (i >= a.size() || a[i].text.find(':') != std::string::npos || !peer_endpoint(a[i], &ignored, &vport)) {
    return peer_usage(usage);
  }
  ++i;
  std::string name;
  (void)peer_as(a, &i, &name);
  bool refused = i < a.size() && !a[i].quoted && a[i].text == "refused";
  if (refused) ++i;
  bool ack_lost = !refused && i < a.size() && !a[i].quoted && a[i].text == "ack-lost";
  if (ack_lost) ++i;
  if (i != a.size()) return peer_usage(usage);
  return peer_open(from, from_port, vport, name, refused, ack_lost);
}

bool peer_do_on(const peer_args& a) {
  if (a.size() != 1) return peer_usage("on NAME");
  return peer_on(a[0].text);
}

bool peer_do_send(const peer_args& a) {
  const char* usage = "send \"A\" [| \"B\" ...] [fin]";
  std::vector<std::string> pieces;
  bool fin = false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Texts stand at even places and separators at odd ones; "fin" is allowed only as the last
    // word at an odd place.
    bool piece_place = i % 2 == 0;
    if (piece_place && a[i].quoted) {
      pieces.push_back(a[i].text);
    } else if (!piece_place && a[i].text == "|" && !a[i].quoted) {
      continue;
    } else if (!piece_place && i + 1 == a.size() && a[i].text == "fin" && !a[i].quoted) {
      fin = true;
    } else {
      return peer_usage(usage);
    }
  }
  // An even count without fin means a trailing |, as in send "A" |.
  if (pieces.empty() || (a.size() % 2 == 0 && !fin)) return peer_usage(usage);
  // The step returns nothing, so its failure is recognised by the number of errors having grown.
  std::size_t errors = peer_errors.size();
  peer_send(pieces, fin);
  return peer_errors.size() == errors;
}

bool peer_do_expect(const peer_args& a) {
  if (a.size() == 1 && a[0].quoted) return peer_expect(a[0].text);
  if (a.size() == 1 && a[0].text == "close") return peer_expect_close();
  if (a.size() == 1 && a[0].text == "reset") return peer_expect_reset();
  if (a.size() == 1 && a[0].text == "repeat") return peer_expect_repeat();
  if (a.size() == 1 && a[0].text == "nothing") return peer_expect_nothing();
  return peer_usage("expect \"TEXT\" | close | reset | repeat | nothing");
}

// A verb without arguments whose step reports its own failures.
bool peer_bare(const peer_args& a, const char* usage, void (*step)()) {
  if (!a.empty()) return peer_usage(usage);
  std::size_t errors = peer_errors.size();
  step();
  return peer_errors.size() == errors;
}

// A verb of one number up to max, handed to its step.
bool peer_with_number(const peer_args& a, const char* usage, u32 max, void (*step)(u32)) {
  u32 v = 0;
  if (a.size() != 1 || !peer_number(a[0], max, &v)) return peer_usage(usage);
  step(v);
  return true;
}

constexpr u32 PEER_LONGEST_MS = 24u * 3600 * 1000;

bool peer_do_fin(const peer_args& a) { return peer_bare(a, "fin", peer_fin); }
bool peer_do_rst(const peer_args& a) { return peer_bare(a, "rst", peer_rst); }
bool peer_do_ack(const peer_args& a) { return peer_bare(a, "ack", peer_ack); }
bool peer_do_wait(const peer_args& a) { return peer_with_number(a, "wait MS", PEER_LONGEST_MS, peer_wait); }
bool peer_do_limit(const peer_args& a) { return peer_with_number(a, "limit MS", PEER_LONGEST_MS, peer_limit); }
bool peer_do_window(const peer_args& a) {
  return peer_with_number(a, "window N", 65535, [](u32 v) { peer_window(static_cast<u16>(v)); });
}
bool peer_do_mss(const peer_args& a) {
  return peer_with_number(a, "mss N", 65535, [](u32 v) { peer_mss(static_cast<u16>(v)); });
}

bool peer_do_acks(const peer_args& a) {
  u32 ms = 0;
  if (a.size() == 1 && a[0].text == "on") {
    peer_acks(PEER_ACKS_ON);
  } else if (a.size() == 1 && a[0].text == "off") {
    peer_acks(PEER_ACKS_OFF);
  } else if (a.size() == 2 && a[0].text == "delay" && peer_number(a[1], PEER_LONGEST_MS, &ms)) {
    peer_acks(PEER_ACKS_DELAY, ms);
  } else {
    return peer_usage("acks on | off | delay MS");
  }
  return true;
}

bool peer_do_resolve(const peer_args& a) {
  ip_addr address{};
  if (a.size() != 2 || a[0].quoted) return peer_usage("resolve NAME A.B.C.D | fails | silent");
  if (a[1].text == "fails") {
    peer_resolve(a[0].text, PEER_NAME_FAILS);
  } else if (a[1].text == "silent") {
    peer_resolve(a[0].text, PEER_NAME_SILENT);
  } else if (peer_address(a[1].text, &address)) {
    peer_resolve(a[0].text, PEER_NAME_ADDRESS, address);
  } else {
    return peer_usage("resolve NAME A.B.C.D | fails | silent");
  }
  return true;
}

// run gets the tokens after the verb and returns false on failure, normally with a message already
// recorded.
struct peer_verb {
  const char* name;
  bool (*run)(const peer_args&);
};

constexpr peer_verb peer_verbs[] = {
    {"accept", peer_do_accept}, {"refuse", peer_do_refuse}, {"drop", peer_do_drop},
    {"open", peer_do_open},     {"on", peer_do_on},         {"send", peer_do_send},
    {"expect", peer_do_expect}, {"fin", peer_do_fin},       {"rst", peer_do_rst},
    {"wait", peer_do_wait},     {"window", peer_do_window}, {"mss", peer_do_mss},
    {"acks", peer_do_acks},     {"ack", peer_do_ack},       {"resolve", peer_do_resolve},
    {"limit", peer_do_limit},
};

std::string_view peer_trim(std::string_view s) {
  std::size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string_view::npos) return {};
  std::size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

}  // namespace

// Runs the lines in order and stops at the first that fails, leaving the world as it was at that
// point. Line numbers start at 1 and count blank and comment lines.
bool peer_run(std::string_view script) {
  int number = 0;
  std::size_t start = 0;
  // The <= lets the text after the last newline be read as a line, even when it is empty; start
  // then lands one past the end and the loop stops.
  while (start <= script.size()) {
    std::size_t end = script.find('\n', start);
    if (end == std::string_view::npos) end = script.size();
    std::string_view line = peer_trim(script.substr(start, end - start));
    start = end + 1;
    ++number;
    std::vector<peer_token> tokens;
    std::string err;
    world.context = "line " + std::to_string(number) + " `" + std::string(line) + "`: ";
    std::size_t errors = peer_errors.size();
    bool ok = peer_tokens(line, &tokens, &err);
    if (!ok) {
      peer_fail(err);
    } else if (!tokens.empty()) {
      const peer_verb* verb = nullptr;
      for (const peer_verb& v : peer_verbs) {
        if (!tokens[0].quoted && tokens[0].text == v.name) verb = &v;
      }
      if (verb == nullptr) {
        ok = peer_fail("unknown line");
      } else {
        ok = verb->run(peer_args(tokens.begin() + 1, tokens.end()));
      }
    }
    // A fault of the client found on the wire while the line ran fails it too.
    if (!ok || peer_errors.size() != errors) {
      // Gives a line that failed silently at least one message.
      if (peer_errors.size() == errors) peer_fail("failed");
      // Cleared so that later failures outside the script aren't blamed on this line.
      world.context.clear();
      return false;
    }
  }
  world.context.clear();
  return true;
}

// ---------------------------------------------------------------------------
// End check.

namespace {

bool peer_is_system(const ek_process* p) {
  return std::find(world.system.begin(), world.system.end(), p) != world.system.end();
}

// Handed to tcp_leftovers to tell the system's UDP connections from the test's. One whose owner no
// longer exists counts as the test's.
bool peer_system_udp(const udp_conn& u) {
  ek_process* p = ek_process_by_id(u.owner_pid);
  return p != nullptr && peer_is_system(p);
}

}  // namespace

// Returns the problems found as one text, empty when there are none. Faults met while settling go
// to peer_errors instead, so a caller needs to look at both.
std::string peer_end_check() {
  std::ostringstream o;
  world.context = "at the end: ";
  peer_settle();
  for (const peer_conn& c : world.conns) {
    if (c.read != c.stream.size()) {
      o << peer_label(c) << ": received \"" << peer_escape(std::string_view(c.stream).substr(c.read))
        << "\" that no expect read; ";
    }
    if (c.state != PEER_CLOSED) o << peer_label(c) << " still open on the peer's side; ";
  }
  for (std::size_t i = 0; i < tcp_conns.size(); ++i) {
    u8 s = tcp_conns[i].tcp_state & TCP_STATE_MASK;
    // Checked before the programs are ended, because their exit takes their connections with them
    // and would hide one left open. TIME-WAIT is normal after a close and is aged out below.
    if (s != TCP_CLOSED && s != TCP_TIME_WAIT) o << "slot " << i << " still " << tcp_state_text[s] << "; ";
  }
  // The programs the test started end as they would on the desktop's exit
  // request; one that does not listen to it (a test's own process) is ended
  // by force. Their connections then go with them.
  std::vector<ek_process*> programs;
  for (ek_process* p = ek_process_list; p != nullptr; p = p->next) {
    // Collected first, since ending a process changes the list being walked.
    if (!peer_is_system(p)) programs.push_back(p);
  }
  for (ek_process* p : programs) (void)ek_queue_event(p->id, EK_EV_EXIT, nullptr);
  netf_run();
  for (ek_process* p : programs) {
    // Skips programs that ended on the exit request: their id no longer leads back to them. The
    // range is tested before the id is looked up.
    if (p->id >= EK_MAX_PROCESSES || ek_process_by_id(p->id) != p) continue;
    ek_process* saved = ek_current;
    // ek_finish ends the current process, so p has to be current for the call. Afterwards the
    // former one is restored, unless it was p itself.
    ek_current = p;
    ek_finish();
    ek_current = saved == p ? nullptr : saved;
  }
  // TIME-WAIT of a connection no program owns ages out on the clock.
  for (int i = 0; i <= TCP_TIME_WAIT_TICKS; ++i) {
    if (std::none_of(tcp_conns.begin(), tcp_conns.end(),
                     [](const tcp_conn& t) { return (t.tcp_state & TCP_STATE_MASK) == TCP_TIME_WAIT; })) {
      break;
    }
    netf_ticks(1);
  }
  // The peer takes no part in the ticks above, so frames the client sent during them are dropped
  // unanswered.
  netf_sent.clear();
  o << tcp_leftovers(peer_system_udp);
  for (const peer_watched_pool& p : world.pools) {
    // Read last, once programs and TIME-WAIT slots are gone, so that blocks they held legitimately
    // aren't reported.
    u16 used = block_pool_in_use(p.pool);
    if (used != 0) o << "pool " << p.name << ": " << used << " blocks in use; ";
  }
  world.context.clear();
  return o.str();
}

// Writes bytes in the notation peer_tokens reads, so a text from a failure message can be pasted
// into a script. Byte 0 becomes \x00 and byte 0xFF becomes \xff.
std::string peer_escape(std::string_view bytes) {
  std::string out;
  for (char ch : bytes) {
    // Made unsigned first: where char is signed, a byte from 0x80 up would be negative and b >> 4
    // would index outside the digits.
    u8 b = static_cast<u8>(ch);
    switch (ch) {
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      default:
        if (b >= 0x20 && b < 0x7F) {
          out += ch;
        } else {
          static constexpr char hex[] = "0123456789abcdef";
          out += "\\x";
          out += hex[b >> 4];
          out += hex[b & 0x0F];
        }
    }
  }
  return out;
}
