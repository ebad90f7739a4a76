/*
 * Runs line-based TCP test scripts: each line is parsed into a verb and words, then either drives
 * the stack (a peer segment, ticks, a poll, a connect) or checks what the stack did. The frames,
 * application calls and log lines recorded by the test support are read through cursors that move
 * forward, so checks follow the order of events. Answers queued by "app" lines are handed out
 * later, when the stack calls the application. Sequence numbers in scripts are relative to each
 * side's initial one, which the script object keeps between runs along with the ports. start()
 * must come before run() or fixture(), as both use the application it launches.
 */
#include "tests/support/tcp_script.h"

#include <cstdlib>
#include <cstring>
#include <deque>
#include <sstream>

#include "net/tcpip.h"

namespace {

// --- What the script's application does in its calls ----------------------

struct tcp_script_answer {
  enum kind_t { SEND, LENGTH_ONLY, CLOSE, ABORT } kind;
  std::string data;
};

// Shared by the runner, which appends, and tcps_answer, which takes one entry per application call
// that is not a REXMIT. At file level because the callback gets no pointer to the script; start()
// empties it for the next test.
std::deque<tcp_script_answer> tcps_answers;
std::string tcps_last_sent;  // storage of the data the program gave; stays put for retransmissions

// Runs inside the stack's call to the application and replies through the app_* globals. With no
// answer queued it leaves them untouched.
void tcps_answer(netf_app&) {
  // Tested before the queue, so a retransmission repeats the last data and uses up no scripted
  // answer. After "app send=hi", a REXMIT call gives "hi" again while the next queued answer waits
  // for its own call.
  if ((app_flags & APPF_REXMIT) != 0) {
    app_send_data = reinterpret_cast<const u8*>(tcps_last_sent.data());
    app_send_len = static_cast<u16>(tcps_last_sent.size());
    return;
  }
  if (tcps_answers.empty()) return;
  tcp_script_answer a = tcps_answers.front();
  tcps_answers.pop_front();
  switch (a.kind) {
    case tcp_script_answer::SEND:
      // Copied before the pointer is taken: the assignment may move the string's storage, and the
      // local answer dies on return while the stack still needs the bytes.
      tcps_last_sent = a.data;
      app_send_data = reinterpret_cast<const u8*>(tcps_last_sent.data());
      app_send_len = static_cast<u16>(tcps_last_sent.size());
      break;
    // Sets the length alone and leaves app_send_data as the stack had it, for tests of a program
    // that gives a length without data.
    case tcp_script_answer::LENGTH_ONLY:
      app_send_len = static_cast<u16>(a.data.size());
      break;
    case tcp_script_answer::CLOSE:
      // Assigned, not or-ed: the flags that told why the application was called are replaced by
      // its request.
      app_flags = APPF_CLOSE;
      break;
    case tcp_script_answer::ABORT:
      app_flags = APPF_ABORT;
      break;
  }
}

// --- Parsing -----------------------------------------------------------------

struct tcps_line {
  std::string verb;
  std::vector<std::string> words;  // after the verb
  // Value of the first key=value word, without its surrounding quotes. found tells an absent key
  // from an empty value: data="" sets it true and returns an empty string, while no data word sets
  // it false.
  std::string arg(const std::string& key, bool* found = nullptr) const {
    for (const std::string& w : words) {
      // The size test comes first so that w[key.size()] exists, and the '=' must follow directly,
      // so "send" does not match "send-len=5".
      if (w.size() > key.size() && w.compare(0, key.size(), key) == 0 && w[key.size()] == '=') {
        if (found != nullptr) *found = true;
        std::string v = w.substr(key.size() + 1);
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
        return v;
      }
    }
    if (found != nullptr) *found = false;
    return {};
  }
  // Matches a whole bare word such as "badsum" or "close"; a word with a value never matches its
  // key alone.
  bool has(const std::string& word) const {
    for (const std::string& w : words) {
      if (w == word) return true;
    }
    return false;
  }
};

// Splits on blanks, keeping "quoted text" (after key=) together.
tcps_line tcps_parse(const std::string& text) {
  tcps_line l;
  std::vector<std::string> all;
  std::string cur;
  bool quoted = false;
  for (char ch : text) {
    // The quote toggles the mode but stays in the word, so data="a b" comes out as one word with
    // its quotes, which arg() strips later. There is no escape for a quote inside the text.
    if (ch == '"') quoted = !quoted;
    if (!quoted && (ch == ' ' || ch == '\t')) {
      if (!cur.empty()) all.push_back(cur);
      cur.clear();
    } else {
      cur += ch;
    }
  }
  if (!cur.empty()) all.push_back(cur);
  if (!all.empty()) {
    l.verb = all.front();
    l.words.assign(all.begin() + 1, all.end());
  }
  return l;
}

// Letters may come in any order, "SA" or "AS"; "0" stands for no flags. An unknown letter returns
// false and leaves *out unwritten.
bool tcps_flags(const std::string& s, u8* out) {
  u8 f = 0;
  if (s == "0") {
    *out = 0;
    return true;
  }
  for (char ch : s) {
    switch (ch) {
      case 'S': f |= TCP_SYN; break;
      case 'A': f |= TCP_ACK; break;
      case 'F': f |= TCP_FIN; break;
      case 'R': f |= TCP_RST; break;
      case 'P': f |= TCP_PSH; break;
      case 'U': f |= TCP_URG; break;
      default: return false;
    }
  }
  *out = f;
  return true;
}

// Inverse of tcps_flags for messages, in a fixed order: SYN with ACK is shown as "SA", FIN with
// ACK as "FA".
std::string tcps_flag_text(u8 f) {
  std::string s;
  if (f & TCP_SYN) s += 'S';
  if (f & TCP_FIN) s += 'F';
  if (f & TCP_RST) s += 'R';
  if (f & TCP_PSH) s += 'P';
  if (f & TCP_ACK) s += 'A';
  if (f & TCP_URG) s += 'U';
  return s.empty() ? "0" : s;
}

struct tcps_appf_name {
  const char* name;
  u8 bit;
};
constexpr tcps_appf_name tcps_appf_names[] = {
    {"ACKED", APPF_ACKED}, {"NEWDATA", APPF_NEWDATA},     {"REXMIT", APPF_REXMIT},
    {"POLL", APPF_POLL},   {"CLOSE", APPF_CLOSE},         {"ABORT", APPF_ABORT},
    {"CONNECTED", APPF_CONNECTED}, {"TIMEDOUT", APPF_TIMEDOUT},
};

// Names are joined by '|' without blanks, since a blank would already have split the word:
// "ACKED|NEWDATA". One unknown name fails the whole word and leaves *out unwritten.
bool tcps_appf(const std::string& s, u8* out) {
  u8 f = 0;
  std::stringstream in(s);
  std::string part;
  while (std::getline(in, part, '|')) {
    bool ok = false;
    for (const tcps_appf_name& n : tcps_appf_names) {
      if (part == n.name) {
        f |= n.bit;
        ok = true;
      }
    }
    if (!ok) return false;
  }
  *out = f;
  return true;
}

std::string tcps_appf_text(u8 f) {
  std::string s;
  for (const tcps_appf_name& n : tcps_appf_names) {
    if (f & n.bit) s += (s.empty() ? "" : "|") + std::string(n.name);
  }
  return s.empty() ? "0" : s;
}

// Base 0 accepts decimal, 0x hex and leading-zero octal, so "010" is 8. Text that is no number
// gives 0, and negative values are allowed for relative sequence numbers.
long tcps_num(const std::string& s) { return std::strtol(s.c_str(), nullptr, 0); }

// Two digits make one byte: "020405b4" gives 02 04 05 b4, an MSS option of 1460. A single digit
// left at the end is ignored.
netf_bytes tcps_hex(const std::string& s) {
  netf_bytes b;
  for (std::size_t i = 0; i + 1 < s.size(); i += 2) b.push_back(static_cast<u8>(std::stoul(s.substr(i, 2), nullptr, 16)));
  return b;
}

// The textbook checksum over big-endian words, independent of the stack's.
u32 tcps_sum(const u8* p, std::size_t n, u32 sum) {
  for (std::size_t i = 0; i + 1 < n; i += 2) sum += static_cast<u32>((p[i] << 8) | p[i + 1]);
  // An odd last byte counts as the high half of a word padded with zero, as the Internet checksum
  // defines it.
  if (n % 2 != 0) sum += static_cast<u32>(p[n - 1] << 8);
  return sum;
}
// Folds carries back into 16 bits until none is left: 0x1FFFE becomes 0xFFFF. A block summed
// together with its own correct checksum field folds to 0xFFFF, which is what the callers test
// for.
u16 tcps_fold(u32 sum) {
  while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<u16>(sum);
}

}  // namespace

// Returns the first fault found in a sent frame, or an empty string. The order matters: the size
// check makes the header bytes readable, and the total length is checked against the frame before
// it bounds the TCP checksum.
std::string tcp_frame_fault(const netf_frame& f) {
  const netf_bytes& b = f.bytes;
  if (b.size() < NET_TCP_DATA) return "frame shorter than 54 bytes";
  if (b[NET_IP_VHL] != 0x45 || b[NET_IP_PROTO] != NET_PROTO_TCP) return "not an IPv4 TCP packet";
  u16 total = f.get16(NET_IP_LEN);
  // Only a total length beyond the frame is a fault; a frame may be longer than its packet.
  if (total < NET_TCPIP_HLEN || static_cast<std::size_t>(NET_ETH_HLEN + total) > b.size()) return "IP length outside the frame";
  if (tcps_fold(tcps_sum(&b[NET_IP], NET_IP_HLEN, 0)) != 0xFFFF) return "bad IP checksum";
  // The pseudo-header: both addresses (8 bytes from the source on), the protocol and the TCP
  // length. Its unfolded sum seeds the sum over the segment itself.
  u32 sum = tcps_sum(&b[NET_IP_SRC], 8, 0) + NET_PROTO_TCP + static_cast<u32>(total - NET_IP_HLEN);
  if (tcps_fold(tcps_sum(&b[NET_TRANSPORT], static_cast<std::size_t>(total - NET_IP_HLEN), sum)) != 0xFFFF) {
    return "bad TCP checksum";
  }
  if (b[NET_IP_TTL] != NET_TTL) return "TTL not 255";
  u8 off = b[NET_TCP_OFFSET] >> 4;
  // The offset counts 4-byte words, at least 5, and the header must end inside the packet. With a
  // total of 40, an offset of 5 fits (20 + 20), while 6 would need 44.
  if (off < 5 || NET_IP_HLEN + off * 4 > total) return "bad data offset";
  return {};
}

// Where the first option of the kind and length starts, -1 without one.
long tcp_frame_option(const netf_frame& f, u8 kind_wanted, u8 len_wanted) {
  // Header length from the data offset, in bytes. Options run from the end of the fixed 20 bytes
  // to there, so an offset of 5 leaves the loop nothing to read.
  u16 hdr = static_cast<u16>((f.at(NET_TCP_OFFSET) >> 4) * 4);
  for (u16 i = NET_TCP_DATA; i + 1 < NET_TRANSPORT + hdr;) {
    u8 kind = f.at(i);
    if (kind == 0) break;
    // Kind 1 is a one-byte filler without a length byte, so it is stepped over before a length is
    // read.
    if (kind == 1) {
      ++i;
      continue;
    }
    u8 len = f.at(i + 1);
    // The length counts the kind and length bytes too. Below 2 it would be malformed, and 0 would
    // keep the loop in place; past the header's end it would reach into the payload.
    if (len < 2 || i + len > NET_TRANSPORT + hdr) break;
    if (kind == kind_wanted && len == len_wanted) return i;
    i = static_cast<u16>(i + len);
  }
  return -1;
}

// The value follows the kind and length bytes, hence + 2. Without the option the result is -1,
// which a ">" line writes as mss=none.
long tcp_frame_mss(const netf_frame& f) {
  long at = tcp_frame_option(f, 2, 4);
  return at < 0 ? -1 : f.get16(static_cast<u16>(at + 2));
}

// The echo of a timestamps option.
long tcp_frame_tsecr(const netf_frame& f) {
  // Kind 8, length 10: the sender's own timestamp takes bytes 2 to 5 and the echo starts at byte
  // 6.
  long at = tcp_frame_option(f, 8, 10);
  return at < 0 ? -1 : static_cast<long>(f.get32(static_cast<u16>(at + 6)));
}

namespace {

// The position in tcp_state_text is the state's value; 0xFF means the name is unknown.
u8 tcps_state_by_name(const std::string& s) {
  for (u8 i = 0; i < tcp_state_text.size(); ++i) {
    if (s == tcp_state_text[i]) return i;
  }
  return 0xFF;
}

// State of one run. The three cursors count the frames, calls and log entries already consumed,
// and err holds the reason for the failing step until run() adds the script line to it.
struct tcps_runner {
  tcp_script& s;
  std::size_t sent_seen = 0;
  std::size_t calls_seen = 0;
  std::size_t log_seen = 0;
  std::string err;

  bool fail(const std::string& why) {
    err = why;
    return false;
  }

  // Fails if a sent frame or an application call has not been read by a script line. Frames are
  // looked at first, so with both unread the message names the frame. Unread log lines are no
  // failure here.
  bool all_checked() {
    if (sent_seen < netf_sent.size()) {
      const netf_frame& f = netf_sent[sent_seen];
      std::ostringstream o;
      // The unsigned difference cast to signed gives numbers as scripts write them, even across
      // the 32-bit wrap: our SYN shows as seq=0, and one below the initial number as -1.
      o << "unexpected segment " << tcps_flag_text(f.at(NET_TCP_FLAGS) & TCP_CTL) << " seq="
        << static_cast<s32>(f.get32(NET_TCP_SEQ) - s.our_iss)
        << " ack=" << static_cast<s32>(f.get32(NET_TCP_ACK) - NETF_TCP_PEER_ISS) << " len=" << f.tcp_payload_len();
      return fail(o.str());
    }
    if (calls_seen < s.app->calls.size()) {
      return fail("unexpected application call " + tcps_appf_text(s.app->calls[calls_seen].flags));
    }
    return true;
  }

  void output_pending() {
    if (pkt_len != 0) tcpip_output();
  }

  // Builds one segment from the peer. The flags come first on the line; every other field has a
  // default that continues the connection, so a script names only what it wants different.
  bool peer_sends(const tcps_line& l) {
    u8 flags = 0;
    if (l.words.empty() || !tcps_flags(l.words[0], &flags)) return fail("bad flags");
    tcp_conn* c = s.conn();
    netf_tcp t;
    t.src_port = s.peer_port;
    t.dst_port = s.local_port;
    t.flags = flags;
    // By default the peer sends the byte the stack expects next and acknowledges all that is in
    // flight: with snd_next at relative 1 and 5 bytes unacknowledged, ack is 6. Without a
    // connection the segment starts at the peer's initial number, as a SYN does.
    t.seq = c != nullptr ? netf_seq(c->rcv_next) : NETF_TCP_PEER_ISS;
    t.ack = c != nullptr ? netf_seq(c->snd_next) + c->unacked_len : s.our_iss;
    bool given = false;
    std::string v = l.arg("seq", &given);
    // Relative to the peer's initial number; unsigned wrap makes seq=-1 the number just before it.
    if (given) t.seq = NETF_TCP_PEER_ISS + static_cast<u32>(tcps_num(v));
    v = l.arg("ack", &given);
    if (given) t.ack = s.our_iss + static_cast<u32>(tcps_num(v));
    v = l.arg("win", &given);
    if (given) t.window = static_cast<u16>(tcps_num(v));
    v = l.arg("urg", &given);
    if (given) t.urgent = static_cast<u16>(tcps_num(v));
    v = l.arg("mss", &given);
    if (given) t.options = netf_mss_option(static_cast<u16>(tcps_num(v)));
    v = l.arg("opts", &given);
    // Read after mss, so opts replaces that option when both are given. In the same way len
    // replaces data below.
    if (given) t.options = tcps_hex(v);
    v = l.arg("off", &given);
    if (given) t.data_offset = static_cast<int>(tcps_num(v));
    t.bad_checksum = l.has("badsum");
    netf_bytes payload;
    v = l.arg("data", &given);
    if (given) payload = netf_text(v.c_str());
    v = l.arg("len", &given);
    if (given) payload.assign(static_cast<std::size_t>(tcps_num(v)), 'x');
    netf_ip ip;
    ip.src = NETF_PEER;
    ip.dst = host_addr;
    netf_receive_ip(netf_tcp_packet(ip, t, payload));
    // What the segment made the TCP/IP process queue (an ACK held back
    // until the input pauses) runs before the next line looks.
    netf_run();
    return true;
  }

  // Consumes the oldest unread frame and compares just the fields the line names, though validity,
  // flags and ports are checked each time. "> -" demands that no frame is unread.
  bool we_send(const tcps_line& l) {
    if (!l.words.empty() && l.words[0] == "-") {
      if (sent_seen < netf_sent.size()) return all_checked();
      return true;
    }
    if (sent_seen >= netf_sent.size()) return fail("nothing was sent");
    const netf_frame& f = netf_sent[sent_seen++];
    std::string fault = tcp_frame_fault(f);
    if (!fault.empty()) return fail("sent segment: " + fault);
    u8 want = 0;
    if (l.words.empty() || !tcps_flags(l.words[0], &want)) return fail("bad flags");
    u8 got = f.at(NET_TCP_FLAGS) & TCP_CTL;
    if (got != want) return fail("sent flags " + tcps_flag_text(got));
    if (f.get16(NET_TCP_SRCPORT) != s.local_port || f.get16(NET_TCP_DSTPORT) != s.peer_port) {
      return fail("sent on ports " + std::to_string(f.get16(NET_TCP_SRCPORT)) + "->" +
                  std::to_string(f.get16(NET_TCP_DSTPORT)));
    }
    u32 seq = f.get32(NET_TCP_SEQ);
    // On a passive open the stack picks its initial number, so it is learned from the first SYN
    // that has the expected flags and ports. This precedes the seq check, which then sees 0 for
    // that SYN.
    if ((got & TCP_SYN) != 0 && !s.our_iss_known) {
      s.our_iss = seq;
      s.our_iss_known = true;
    }
    // A key absent from the line passes. "none" is handled apart from numbers because tcps_num
    // would read it as 0.
    auto check = [&](const char* key, long have) -> bool {
      bool given = false;
      std::string v = l.arg(key, &given);
      if (!given) return true;
      if (v == "none" && have == -1) return true;
      if (v != "none" && tcps_num(v) == have) return true;
      err = std::string("sent ") + key + "=" + std::to_string(have);
      return false;
    };
    std::string data_want;
    bool data_given = false;
    data_want = l.arg("data", &data_given);
    if (data_given) {
      netf_bytes p = f.tcp_payload();
      std::string have(p.begin(), p.end());
      if (have != data_want) return fail("sent data=\"" + have + "\"");
    }
    return check("seq", static_cast<s32>(seq - s.our_iss)) &&
           check("ack", static_cast<s32>(f.get32(NET_TCP_ACK) - NETF_TCP_PEER_ISS)) &&
           check("win", f.get16(NET_TCP_WINDOW)) && check("len", f.tcp_payload_len()) &&
           check("mss", tcp_frame_mss(f)) && check("off", f.at(NET_TCP_OFFSET) >> 4) &&
           check("tsecr", tcp_frame_tsecr(f));
  }

  // Consumes the oldest unread call. Its flags must match exactly, so an extra flag fails; data
  // and state are compared only when given.
  bool app_called(const tcps_line& l) {
    if (calls_seen >= s.app->calls.size()) return fail("the application was not called");
    const netf_call& c = s.app->calls[calls_seen++];
    u8 want = 0;
    if (l.words.empty() || !tcps_appf(l.words[0], &want)) return fail("bad call flags");
    if (c.flags != want) return fail("called with " + tcps_appf_text(c.flags));
    bool given = false;
    std::string v = l.arg("data", &given);
    if (given && std::string(c.data.begin(), c.data.end()) != v) {
      return fail("call data=\"" + std::string(c.data.begin(), c.data.end()) + "\"");
    }
    v = l.arg("state", &given);
    if (given) {
      // "SET" means the token attached by connect or fixture(); any other value demands a null
      // state.
      void* want_state = v == "SET" ? static_cast<void*>(&s.state_token) : nullptr;
      if (c.state != want_state) return fail("call state " + std::string(c.state == nullptr ? "NULL" : "not the attached one"));
    }
    return true;
  }

  // A connection that conn() no longer finds counts as CLOSED, so "state CLOSED" passes once the
  // slot is freed.
  bool check_state(const tcps_line& l) {
    if (l.words.empty()) return fail("state needs a name");
    u8 want = tcps_state_by_name(l.words[0]);
    if (want == 0xFF) return fail("unknown state name");
    tcp_conn* c = s.conn();
    u8 have = c != nullptr ? c->tcp_state & TCP_STATE_MASK : TCP_CLOSED;
    if (have != want) return fail(std::string("state is ") + tcp_state_text[have]);
    bool stopped = c != nullptr && (c->tcp_state & TCP_STOPPED) != 0;
    // Checked both ways: a stopped connection fails a line that does not say "stopped".
    if (stopped != l.has("stopped")) return fail(stopped ? "connection is stopped" : "connection is not stopped");
    return true;
  }

  // Compares only the named fields, with the record's raw values; unlike "state", it needs a live
  // connection.
  bool check_conn(const tcps_line& l) {
    tcp_conn* c = s.conn();
    if (c == nullptr) return fail("no connection");
    struct field {
      const char* key;
      long have;
    };
    const field fields[] = {
        {"mss", c->mss},       {"initial_mss", c->initial_mss}, {"rto", c->rto},
        {"rtt_avg", c->rtt_avg}, {"rtt_dev", c->rtt_dev},       {"timer", c->tcp_timer},
        {"retries", c->retries}, {"unacked", c->unacked_len},
    };
    for (const field& f : fields) {
      bool given = false;
      std::string v = l.arg(f.key, &given);
      if (given && tcps_num(v) != f.have) return fail(std::string(f.key) + " is " + std::to_string(f.have));
    }
    bool given = false;
    std::string v = l.arg("owner", &given);
    if (given) {
      // NONE stands for EK_ID_ALL; any other text means the script's application.
      u8 want = v == "NONE" ? EK_ID_ALL : s.app->id();
      if (c->owner_pid != want) return fail("owner is " + std::to_string(c->owner_pid));
    }
    return true;
  }

  // The words are joined again with single blanks and must equal a whole log entry. Entries before
  // the match are skipped and the cursor moves past it, so successive "log" lines must follow the
  // log's order; a miss leaves the cursor where it was.
  bool check_log(const tcps_line& l) {
    std::string want;
    for (const std::string& w : l.words) want += (want.empty() ? "" : " ") + w;
    for (std::size_t i = log_seen; i < netf_log.size(); ++i) {
      if (netf_log[i] == want) {
        log_seen = i + 1;
        return true;
      }
    }
    return fail("not logged");
  }

  bool step(const tcps_line& l) {
    const std::string& v = l.verb;
    // These verbs make the stack act, so everything it did before must have been read. Otherwise a
    // later check could take an old frame or call for the result of the new event.
    if (v == "<" || v == "tick" || v == "poll" || v == "connect") {
      if (!all_checked()) return false;
    }
    if (v == "<") return peer_sends(l);
    if (v == ">") return we_send(l);
    if (v == "call") return app_called(l);
    if (v == "no-call") return calls_seen < s.app->calls.size() ? all_checked() : true;
    if (v == "state") return check_state(l);
    if (v == "conn") return check_conn(l);
    if (v == "log") return check_log(l);
    if (v == "no-log") {
      if (log_seen < netf_log.size()) return fail("logged: " + netf_log[log_seen]);
      return true;
    }
    if (v == "tick") {
      netf_ticks(l.words.empty() ? 1 : static_cast<int>(tcps_num(l.words[0])));
      return true;
    }
    if (v == "poll") {
      tcp_conn* c = s.conn();
      if (c == nullptr) return fail("no connection to poll");
      // net_process gets only the mode, so the connection is chosen through cur_conn first; a
      // packet it leaves in the buffer is then sent by output_pending.
      cur_conn = c;
      net_process(NET_MODE_POLL);
      output_pending();
      return true;
    }
    if (v == "listen" || v == "unlisten") {
      if (l.words.empty()) return fail("needs a port");
      u16 port = net_htons(static_cast<u16>(tcps_num(l.words[0])));
      // netf_as makes the call in the name of the script's application. Script ports are in host
      // order, the stack's in network order.
      netf_as(*s.app, [&] { v == "listen" ? tcpip_listen(port) : tcpip_unlisten(port); });
      return true;
    }
    if (v == "connect") {
      if (l.words.empty()) return fail("needs a port");
      s.peer_port = static_cast<u16>(tcps_num(l.words[0]));
      tcp_conn* c = nullptr;
      netf_as(*s.app, [&] { c = tcpip_connect(&NETF_PEER, net_htons(s.peer_port), &s.state_token); });
      if (c == nullptr) return fail("tcpip_connect gave no connection");
      s.local_port = net_htons(c->local_port);
      // Read before netf_run lets the stack go on: at this point snd_next is still the number the
      // SYN will carry. The ports are stored as well because conn() finds the connection by them.
      s.our_iss = netf_seq(c->snd_next);
      s.our_iss_known = true;
      netf_run();
      return true;
    }
    if (v == "app") {
      if (l.words.empty()) return fail("app needs an answer");
      bool given = false;
      std::string d = l.arg("send", &given);
      // One line may queue several answers, each for a separate call, in the order of these tests
      // and not of the words: "app close send=hi" sends on the first call and closes on the
      // second.
      if (given) tcps_answers.push_back({tcp_script_answer::SEND, d});
      d = l.arg("send-len", &given);
      if (given) tcps_answers.push_back({tcp_script_answer::SEND, std::string(static_cast<std::size_t>(tcps_num(d)), 'y')});
      d = l.arg("len-only", &given);
      if (given) tcps_answers.push_back({tcp_script_answer::LENGTH_ONLY, std::string(static_cast<std::size_t>(tcps_num(d)), 'y')});
      if (l.has("close")) tcps_answers.push_back({tcp_script_answer::CLOSE, {}});
      if (l.has("abort")) tcps_answers.push_back({tcp_script_answer::ABORT, {}});
      return true;
    }
    return fail("unknown line");
  }
};

}  // namespace

void tcp_script::start() {
  app = &netf_app_launch("tcp script app");
  app->answer = tcps_answer;
  tcps_answers.clear();
  tcps_last_sent.clear();
}

bool tcp_script::run(const std::string& text) {
  tcps_runner r{*this, 0, 0, 0, {}};
  // Starting at the present ends means that frames, calls and log entries from before this run are
  // ignored, such as those of C++ steps between two scripts.
  r.sent_seen = netf_sent.size();
  r.calls_seen = app->calls.size();
  r.log_seen = netf_log.size();
  std::stringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    std::string body = line.substr(0, line.find('#'));
    tcps_line l = tcps_parse(body);
    if (l.verb.empty()) continue;
    if (!r.step(l)) {
      errors.push_back("line " + std::to_string(number) + " \"" + body + "\": " + r.err);
      return false;
    }
  }
  // The script must account for everything: a frame or call left unread after the last line fails
  // the run, and so does an answer the application was never asked for.
  if (!r.all_checked()) {
    errors.push_back("at the end: " + r.err);
    return false;
  }
  if (!tcps_answers.empty()) {
    errors.push_back("at the end: an application answer was never used");
    return false;
  }
  return true;
}

// Looks the connection up afresh by state, both ports and the peer's address, so it follows the
// ports last set. Returns null once the slot is CLOSED.
tcp_conn* tcp_script::conn() const {
  for (tcp_conn& c : tcp_conns) {
    if ((c.tcp_state & TCP_STATE_MASK) != TCP_CLOSED && c.local_port == net_htons(local_port) &&
        c.remote_port == net_htons(peer_port) && net_ip_eq(c.remote_addr, NETF_PEER)) {
      return &c;
    }
  }
  return nullptr;
}

// Puts a slot straight into a state without the exchange that leads there, overwriting whatever it
// held. The ports must be set before, as they are copied into the record.
tcp_conn* tcp_script::fixture(u8 state, u8 slot) {
  tcp_conn& c = tcp_conns.at(slot);
  c = tcp_conn{};
  c.remote_addr = NETF_PEER;
  c.local_port = net_htons(local_port);
  c.remote_port = net_htons(peer_port);
  our_iss = 5000;
  our_iss_known = true;
  bool opening = state == TCP_SYN_SENT || state == TCP_SYN_RCVD;
  netf_put_seq(c.rcv_next, NETF_TCP_PEER_ISS + 1);
  // A SYN takes one sequence number. While opening it is still unacknowledged, so snd_next stays
  // at 5000; afterwards it is 5001.
  netf_put_seq(c.snd_next, opening ? our_iss : our_iss + 1);
  // The one unacknowledged number is the SYN or the FIN in flight. In TCP_SYN_SENT a peer segment
  // therefore acknowledges 5000 + 1 by default.
  c.unacked_len = (opening || state == TCP_FIN_WAIT_1 || state == TCP_CLOSING || state == TCP_LAST_ACK) ? 1 : 0;
  c.mss = TCP_MSS;
  c.initial_mss = TCP_MSS;
  c.ts_ok = 0;
  c.rtt_avg = 0;
  c.rtt_dev = TCP_ACCEPT_RTT_DEV;
  c.rto = TCP_RTO_INIT;
  c.tcp_timer = TCP_RTO_INIT;
  c.retries = 0;
  c.tcp_state = state;
  c.owner_pid = app->id();
  c.app_state = &state_token;
  return &c;
}

// Lists everything still held, so an empty string means nothing is left. Port 0 marks a free entry
// in the port tables. keep_udp returns true for UDP records to excuse; with a null pointer none is
// excused.
std::string tcp_leftovers(bool (*keep_udp)(const udp_conn&)) {
  std::ostringstream o;
  for (std::size_t i = 0; i < tcp_conns.size(); ++i) {
    if ((tcp_conns[i].tcp_state & TCP_STATE_MASK) != TCP_CLOSED) {
      o << "slot " << i << " in " << tcp_state_text[tcp_conns[i].tcp_state & TCP_STATE_MASK] << "; ";
    }
  }
  for (u16 p : listen_ports) {
    if (p != 0) o << "port " << net_htons(p) << " listened on; ";
  }
  for (const tcpip_listener& l : tcpip_listeners) {
    if (l.port != 0) o << "listener entry for " << net_htons(l.port) << "; ";
  }
  for (const udp_conn& u : udp_conns) {
    if (u.local_port != 0 && (keep_udp == nullptr || !keep_udp(u))) o << "UDP record on " << net_htons(u.local_port) << "; ";
  }
  return o.str();
}
