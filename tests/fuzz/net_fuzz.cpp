// Fuzz target: arbitrary frames through the packet driver's receive path
// (the real driver over the memory link: its drops, then the Ethernet type
// dispatch to tcpip_input and arp_input), with connections in
// every state, listeners, UDP records and two applications that answer each
// call in a way the input chooses; beside them the real network services:
// the resolver with names being asked of the peer, the DHCP client (its
// exchange running when the input says so), a line server that reads
// with rsock_read_to and answers every line with rsock_send, keeping what
// it has not read yet (and stopping its connection meanwhile), and the real
// HTTP server on port 80 with its stored files and status scripts, in a
// process of its own as the web server program runs it; and one client
// program at a time, as the input's second byte chooses (FZ_CLIENT_*): the
// SMTP client in the middle of a transfer to the peer's port 25; the
// browser's HTTP client with its request sent on an open connection to the
// peer's port 80 (the records are the server's reply, and the body goes
// through the HTML parser into the page); or the Telnet client's connection
// layer on a connection of its own to the peer's port 23, with a buffer
// always queued; the IRC client's protocol on a connection of its own to
// the peer's port 6667, its user's requests chosen by the answer script; or
// the FTP client, its control connection to the peer's port 21 established
// and its data port listened on.
//
// Input:
//   byte 0      configuration bits (FZ_CFG_*)
//   byte 1      the client program under test (FZ_CLIENT_*)
//   bytes 2..5  the applications' answer script, one byte per call, cycled
//               (also read when the resolver reports a name)
//   then up to FZ_MAX_RECORDS records: a big-endian length, then that many
//   frame bytes; length 0 is one 500 ms tick instead of a frame, and a
//   length from FZ_TICKS_RECORD up is (low byte + 1) ticks in a row, so the
//   web server's time limits (10 s for a request line or a wait for a
//   record, 30 s for a response) and the 60 s of TIME-WAIT and FIN-WAIT-2
//   lie within reach of one input.
//
// While a frame is processed, the bytes of pkt_buf past the received frame
// are poisoned, so any read past the packet is an ASan report although the
// buffer is larger. Builders lift the poison where they legitimately write
// past it (net_buf_claim, which the driver's gathering calls too; the
// applications here do the same).
//
// After every frame and tick the tables must be consistent; an
// inconsistency is an abort(), which libFuzzer reports as a finding. The web
// server's free records are poisoned until the pool hands them out again
// (the link wraps the pool calls, see CMakeLists.txt), so a use of a
// released record is an ASan report.
#include <sanitizer/asan_interface.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "apps/email/smtp.h"
#include "apps/ftp/ftpc.h"
#include "apps/browser/browser.h"
#include "apps/browser/html.h"
#include "apps/browser/page.h"
#include "apps/browser/webget.h"
#include "kernel/utf8.h"
#include "apps/irc/irc.h"
#include "apps/telnet/telnet_conn.h"
#include "apps/telnet/telnet_opt.h"
#include "apps/webserver/webfs.h"
#include "apps/webserver/webserver.h"
#include "drivers/pktdrv.h"
#include "drivers/pktdrv_mem.h"
#include "kernel/clock.h"
#include "kernel/ek.h"
#include "kernel/log.h"
#include "net/fw.h"
#include "net/net.h"
#include "net/tcpip.h"
#include "tests/support/inet_sum.h"
#include "netsvc/dhcp.h"
#include "netsvc/dns.h"
#include "netsvc/rsock.h"

// The build's random source (VELMORA_FUZZ_RANDOM): a fixed sequence from
// each input's start, so query ids and transaction ids replay.
// The target's own checks are left out of the coverage the fuzzer steers
// by: they run after every frame and tick, and their comparisons would
// count as progress through the system and slow every run.
#define FZ_UNCOVERED __attribute__((no_sanitize("coverage")))

namespace {
u32 fz_random_state;
}
u32 plat_fuzz_random_u32() {
  fz_random_state ^= fz_random_state << 13;
  fz_random_state ^= fz_random_state >> 17;
  fz_random_state ^= fz_random_state << 5;
  return fz_random_state;
}

namespace {

enum : u8 {
  FZ_CFG_FIX_CHECKSUMS = 0x01,  // recompute IP/TCP/UDP/ICMP checksums so mutations get past them
  FZ_CFG_FORWARDING = 0x02,     // the router switch on, with two interfaces
  FZ_CFG_NO_ADDRESS = 0x04,     // host_addr 0.0.0.0, as while DHCP runs
  FZ_CFG_DHCP = 0x08,           // the DHCP exchange started (DISCOVER sent; host_addr 0.0.0.0)
  // Copy the ids the services drew into the frame, so mutations get past the
  // id checks: a UDP datagram from port 53 goes to the resolver's port with
  // the query id of the entry its id's low byte names; one to port 68
  // carries the client's transaction id.
  FZ_CFG_FIX_IDS = 0x10,
  // A TCP segment for an open connection gets the sequence number the
  // connection expects next and acknowledges everything it has in flight
  // (its checksum is then recomputed), so an exchange of many segments,
  // such as a script page going out piece by piece, needs no numbers the
  // input would have to guess. A bare SYN keeps its own.
  FZ_CFG_FIX_SEQ = 0x20,
  // Every slot left free is taken by a half-open connection of a made-up
  // address to FZ_APP_PORT, as a SYN flood leaves the table: a SYN then
  // gets a SYN cookie, and with FZ_CFG_FIX_SEQ a segment with ACK for no
  // connection carries the numbers of the last cookie sent for its port
  // pair, so the cookie's connection is made.
  FZ_CFG_FLOOD = 0x40,
};
// The client program under test, from the input's second byte (modulo
// FZ_CLIENTS); each takes slot 11 for its connection, so one runs at a time.
enum : u8 {
  FZ_CLIENT_NONE = 0,
  // The SMTP client's transfer under way: an e-mail process whose
  // connection from port FZ_SMTP_PORT to the peer's 25 is established and
  // waits for the greeting (slot FZ_SMTP_SLOT).
  FZ_CLIENT_SMTP = 1,
  // The browser's HTTP client with its request out on an open connection
  // from local port FZ_BROWSER_PORT to the peer's port 80 (slot 11); its
  // callbacks feed text/html bodies to the HTML parser and the page.
  FZ_CLIENT_BROWSER = 2,
  // The Telnet layer's connection (slot 11) and its program.
  FZ_CLIENT_TELNET = 3,
  // The IRC client's protocol on an established connection from local port
  // FZ_IRC_PORT to the peer's 6667 (slot 11), in its own process; at each of
  // its calls an answer-script byte 01xxx... may make a request first.
  FZ_CLIENT_IRC = 4,
  // The FTP client's process: its control connection from FZ_FTP_PORT to
  // the peer's port 21 established and waiting for the greeting (slot 11),
  // its data port 6510 listened on.
  FZ_CLIENT_FTP = 5,
  FZ_CLIENTS = 6,
};
// Enough for a whole script page: the handshake, the request, one
// acknowledgement per piece and row, and the close.
constexpr int FZ_MAX_RECORDS = 64;
constexpr std::size_t FZ_TICKS_RECORD = 0xFF00;
// Ticks per input, all records together: past the longest timer of any
// party (TIME-WAIT and FIN-WAIT-2, 120 ticks) with room for the exchange
// before it, and bounded so one input stays quick (a tick costs some 50 us
// here).
constexpr int FZ_MAX_TICKS = 320;
// The test applications' listening port. Port 80 is the web server's.
constexpr u16 FZ_APP_PORT = 8080;
constexpr std::size_t FZ_HEADER = 6;
// The browser's end of its connection to the peer's web server.
constexpr u16 FZ_BROWSER_PORT = 1030;

constexpr ip_addr FZ_HOST = net_ip(10, 10, 0, 11);
constexpr ip_addr FZ_PEER = net_ip(10, 10, 0, 2);
constexpr u8 FZ_OWN_MAC[6] = {0x02, 0, 0, 0, 0, 0x11};
constexpr u8 FZ_PEER_MAC[6] = {0x02, 0, 0, 0, 0, 0x22};

[[noreturn]] void fz_fail(const char* why, int slot = -1) {
  std::fprintf(stderr, "net_fuzz: inconsistent: %s (slot %d)\n", why, slot);
  std::abort();
}

u32 fz_now;
u32 fz_clock() { return fz_now; }
void fz_log_sink(const char*) {}

// ---------------------------------------------------------------------------
// The applications.

struct fz_app {
  ek_process proc;
  int state;
};
fz_app fz_apps[2];
u8 fz_script[4];
unsigned fz_calls;
u8 fz_data[NET_BUF_SIZE];
const char* const FZ_NAMES[] = {"velmora.example", "a.b", "mail.lan.example.org"};

FZ_UNCOVERED bool fz_in_pkt_buf(const void* p) {
  auto* b = static_cast<const u8*>(p);
  return b >= pkt_buf && b < pkt_buf + NET_BUF_SIZE;
}

void fz_app_handler(u8 ev, ek_data data) {
  if (ev == dns_found_event && data != nullptr) {
    // Programs that hear of a name ask again: the same name through the
    // event's own pointer (the entry's text), or another one, which replaces
    // the oldest entry while its query may be outstanding.
    u8 b = fz_script[fz_calls++ % sizeof fz_script];
    if ((b & 0x30) == 0x10) dns_query(static_cast<const char*>(data));
    if ((b & 0x30) == 0x20) dns_query(FZ_NAMES[b % 3]);
    return;
  }
  if (ev != tcpip_event) return;
  fz_app* me = ek_current == &fz_apps[0].proc ? &fz_apps[0] : &fz_apps[1];
  u8 b = fz_script[fz_calls++ % sizeof fz_script];
  u16 n = static_cast<u16>((b >> 3) * 25);  // 0 .. 775
  switch (b & 7) {
    case 0:
      break;
    case 1:  // data from the program's own memory
      if (cur_conn != nullptr) {
        app_send_data = fz_data;
        app_send_len = n;
      } else {
        u16 w = n < UDP_PAYLOAD_ROOM ? n : UDP_PAYLOAD_ROOM;
        ASAN_UNPOISON_MEMORY_REGION(pkt_buf + NET_UDP_DATA, w);
        std::memset(pkt_buf + NET_UDP_DATA, 'u', w);
        app_send_len = n;  // possibly more than fits: the stack must cut it
      }
      break;
    case 2:  // data built in the packet buffer at app_data
      if (cur_conn != nullptr && fz_in_pkt_buf(app_data)) {
        u16 room = static_cast<u16>(pkt_buf + NET_BUF_SIZE - app_data);
        u16 w = n < room ? n : room;
        ASAN_UNPOISON_MEMORY_REGION(app_data, w);
        std::memset(app_data, 't', w);
        app_send_data = app_data;
        app_send_len = w;
      }
      break;
    case 3:
      app_flags = APPF_CLOSE;
      break;
    case 4:
      app_flags = APPF_ABORT;
      break;
    case 5:
      if (cur_conn != nullptr) tcpip_attach(cur_conn, &me->state);
      else if (cur_udp_conn != nullptr) cur_udp_conn->local_port = 0;  // released
      break;
    case 6: {
      // New requests from inside a call: a connection and listener churn.
      (void)tcpip_connect(&FZ_PEER, net_htons(static_cast<u16>(80 + (b >> 6))), &me->state);
      tcpip_unlisten(net_htons(FZ_APP_PORT));
      tcpip_listen(net_htons(FZ_APP_PORT));
      break;
    }
    case 7:
      // A program that ends inside its own call.
      if ((b & 0x08) != 0) ek_finish();
      break;
  }
}

// ---------------------------------------------------------------------------
// The line server on port 7: every line read is sent back, then the next is
// read, over as many connections as it has records. Its rsocks keep unread
// input across calls.

constexpr u16 FZ_LINE_PORT = 7;
struct fz_line_conn {
  tcp_conn* conn;  // null while free
  rsock s;
  u8 buf[24];      // short, so that long lines are cut
  std::array<u8, RSOCK_KEEP_SIZE> keep;
};
std::array<fz_line_conn, 3> fz_lines;
ek_process fz_line_proc;

u8 fz_line_serve(fz_line_conn* c) {
  RSOCK_BEGIN(c->s.owner_step);
  for (;;) {
    RSOCK_AWAIT(c->s.owner_step, 1, rsock_read_to(&c->s, '\n'));
    RSOCK_AWAIT(c->s.owner_step, 2, rsock_send(&c->s, c->buf, rsock_data_len(&c->s)));
  }
  RSOCK_END(c->s.owner_step);
}

void fz_line_handler(u8 ev, ek_data data) {
  if (ev != tcpip_event || cur_conn == nullptr) return;
  auto* c = static_cast<fz_line_conn*>(data);
  if ((app_flags & APPF_CONNECTED) != 0) {
    c = nullptr;
    for (fz_line_conn& l : fz_lines) {
      if (l.conn == nullptr) {
        c = &l;
        break;
      }
    }
    if (c == nullptr) {
      app_flags = APPF_ABORT;
      return;
    }
    c->conn = cur_conn;
    rsock_init_keep(&c->s, c->buf, sizeof c->buf, c->keep);
    tcpip_attach(cur_conn, c);
  }
  if (c == nullptr) return;
  // The state attached to a connection comes back with its calls only.
  if (c->conn != cur_conn) fz_fail("line server called with another connection's record");
  if ((app_flags & (APPF_CLOSE | APPF_ABORT | APPF_TIMEDOUT)) != 0) {
    tcpip_attach(cur_conn, nullptr);
    c->conn = nullptr;
    return;
  }
  (void)fz_line_serve(c);
}

// ---------------------------------------------------------------------------
// The DHCP client's process, as the DHCP window drives it.

ek_process fz_dhcp_proc;
char fz_dhcp_status[16];

void fz_dhcp_handler(u8 ev, ek_data) {
  if (ev == tcpip_event) (void)dhcp_run();
}

// ---------------------------------------------------------------------------
// The web server, as its program runs it: webserver_init on the start event
// and every TCP/IP event handed to webserver_on_event. The window is not
// part of the target; its two log calls check what they are given.

ek_process fz_web_proc;
// The record pool of the server, learnt from the block_pool_init that
// webserver_init makes (fz_web_starting is set around it).
const block_pool* fz_web_pool;
bool fz_web_starting;

void fz_web_handler(u8 ev, ek_data data) {
  if (ev == EK_EV_START) {
    fz_web_pool = nullptr;
    fz_web_starting = true;
    webserver_init();
    fz_web_starting = false;
    if (fz_web_pool == nullptr) fz_fail("web server started without emptying its record pool");
  } else if (ev == tcpip_event) {
    webserver_on_event(data);
  }
}

std::size_t fz_web_stride() { return block_pool_stride(fz_web_pool->block_size); }
// The record of pool block i, and whether the block is taken.
webserver_conn* fz_web_record(u16 i) {
  return reinterpret_cast<webserver_conn*>(fz_web_pool->storage + i * fz_web_stride() + BLOCK_POOL_ALIGN);
}
FZ_UNCOVERED bool fz_web_taken(u16 i) { return fz_web_pool->storage[i * fz_web_stride()] != 0; }

// The pool block holding p, or -1.
int fz_web_block_of(const void* p) {
  if (fz_web_pool == nullptr) return -1;
  for (u16 i = 0; i < fz_web_pool->block_count; ++i) {
    if (fz_web_record(i) == p) return i;
  }
  return -1;
}

void fz_web_poison(void* record, bool poisoned) {
  const std::size_t n = fz_web_stride() - BLOCK_POOL_ALIGN;
  if (poisoned) ASAN_POISON_MEMORY_REGION(record, n);
  else ASAN_UNPOISON_MEMORY_REGION(record, n);
}

// Addresses compared as numbers: the pointers of a damaged record may point
// anywhere, and arithmetic on them would be undefined before the check.
FZ_UNCOVERED bool fz_in_stored_file(const u8* p, s32 len) {
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  const webfs_file* f = webfs_files;
  for (u8 n = 0; f != nullptr && n < WEBFS_FILES; f = f->next, ++n) {
    const auto start = reinterpret_cast<std::uintptr_t>(f->data);
    if (at >= start && at <= start + f->length && static_cast<std::uintptr_t>(len) <= start + f->length - at)
      return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// The SMTP client, as the e-mail program runs it: every TCP/IP event handed
// to smtp_appcall. A message with a copy recipient and rows that take the
// dot-stuffing and the empty-row paths.

constexpr int FZ_SMTP_SLOT = 11;
constexpr u16 FZ_SMTP_PORT = 1100;
constexpr u8 FZ_SMTP_ROW = 8;
ek_process fz_smtp_proc;
// The second row's bytes beyond ASCII and its "=" take the quoted-printable
// path when the server offers no 8BITMIME; the empty third row is not sent.
const char fz_smtp_body[3 * FZ_SMTP_ROW] = {'.', 0, 0, 0, 0, 0, 0, 0, 'x', '\xC3', '\xA9', ' ', '=', 0, 0, 0};
bool fz_smtp_started;
tcp_conn* fz_smtp_conn;
int fz_smtp_outcomes;

void fz_smtp_handler(u8 ev, ek_data) {
  if (ev == tcpip_event) smtp_appcall();
}

// ---------------------------------------------------------------------------
// The browser's HTTP client, as the browser runs it: every TCP/IP event of
// its process handed to webget_on_event. The window is not part of the
// target: its callbacks below do what the browser does with the page, and
// the toolkit calls the page makes only check that they are given the
// browser's window and its own widget records.

ek_process fz_browser_proc;
bool fz_browser_on;
tcp_conn fz_conn(u16 local, u16 remote, u8 state, u32 rcv, u32 snd, u16 unacked, u8 owner, void* app);

FZ_UNCOVERED void fz_in_browser(const char* what) {
  if (ek_current != &fz_browser_proc) fz_fail(what);
}

// The transfer as the client leaves it once its connection is up: the
// request written at app_data and in flight.
void fz_browser_setup(u8 skip) {
  webget_state = {};
  html_parser_state = {};
  page_state = {};
  page_state.lines_to_skip = skip;
  ek_process* saved = ek_current;
  ek_current = &fz_browser_proc;
  if (!webget_start("10.10.0.2", 80, "/dir/page.html")) fz_fail("browser transfer did not start");
  tcp_conn* c = webget_state.conn;
  if (c == nullptr || c != &tcp_conns[11]) fz_fail("browser transfer not in slot 11");
  *c = fz_conn(FZ_BROWSER_PORT, 80, TCP_ESTABLISHED, 0x5000, 0x6000, 0, fz_browser_proc.id, &webget_state);
  cur_conn = c;
  app_data = pkt_buf + NET_TCP_DATA;
  app_send_len = 0;
  app_flags = APPF_CONNECTED;
  webget_on_event(&webget_state);
  c->unacked_len = app_send_len;
  ek_current = saved;
}

void fz_browser_handler(u8 ev, ek_data data) {
  if (ev == tcpip_event) webget_on_event(data);
}

FZ_UNCOVERED void fz_check_text(const char* p, std::size_t size, const char* what) {
  if (std::memchr(p, '\0', size) == nullptr) fz_fail(what);
}

FZ_UNCOVERED void fz_check_browser() {
  if (!fz_browser_on) return;
  const page_state_record& pg = page_state;
  if (pg.row > PAGE_ROWS || pg.column > PAGE_WIDTH || pg.pos >= PAGE_ROW_BYTES) fz_fail("page cursor out of range");
  if (pg.row == PAGE_ROWS && pg.loading != 0) fz_fail("full page still loading");
  if (pg.item_count > PAGE_ITEMS || pg.form_count > PAGE_FORMS || pg.option_count > PAGE_OPTIONS ||
      pg.anchor_count > PAGE_ANCHORS || pg.strings_used > PAGE_STRINGS)
    fz_fail("page tables past their sizes");
  for (u16 r = 0; r < page_row_count(); ++r) {
    const char* row = page_row_text(r);
    const std::size_t len = strnlen(row, PAGE_ROW_BYTES);
    if (len >= PAGE_ROW_BYTES) fz_fail("page row without its terminator", r);
    if (utf8_cells(std::string_view(row, len)) > PAGE_WIDTH) fz_fail("page row wider than the page", r);
    if (!utf8_valid(std::span<const char>(row, len))) fz_fail("page row is not UTF-8", r);
    for (std::size_t i = 0; i < len; ++i) {
      const u8 c = static_cast<u8>(row[i]);
      if (c < 0x20 || c == 0x7F) fz_fail("control byte on the page", r);
    }
  }
  for (u16 i = 0; i < pg.item_count; ++i) {
    const page_item& it = pg.items[i];
    if (it.kind < PAGE_LINK || it.kind > PAGE_HIDDEN) fz_fail("page item of no kind", i);
    if (it.kind == PAGE_HIDDEN) continue;
    if (it.row >= PAGE_ROWS || it.row > pg.row) fz_fail("page item on no row", i);
    const u8 frame = it.kind == PAGE_LINK || it.kind == PAGE_RADIO ? 0 : 2;
    if (it.widget.head.x + it.widget.head.width + frame > PAGE_WIDTH) fz_fail("page item past the row", i);
    if (it.value >= PAGE_STRINGS || it.name >= PAGE_STRINGS) fz_fail("page item's texts outside the strings", i);
    if (it.kind == PAGE_SELECT && it.first_option + it.option_count > pg.option_count) fz_fail("menu's options", i);
  }

  const html_parser_record& h = html_parser_state;
  if (h.scan > HTML_TAG_OPEN) fz_fail("parser in no known state");
  if (h.scan != HTML_COMMENT && h.tag_len > HTML_TAG_MAX) fz_fail("tag name past its size");
  if (h.attr_count > HTML_ATTRS || h.values_len > HTML_VALUES_SIZE || h.word_len >= HTML_WORD_BYTES ||
      h.word_cells > HTML_WORD_CELLS || h.text_len > HTML_TEXT_MAX || h.entity_len > HTML_ENTITY_MAX ||
      h.pending_len > 4)
    fz_fail("parser text past its size");
  if (h.charset > HTML_CS_LATIN1 || h.sink > HTML_SINK_NONE || h.list_depth > HTML_LIST_DEPTH)
    fz_fail("parser in no known mode");

  const webget_record& g = webget_state;
  if (g.phase > WEBGET_STOPPED || g.status_kind > WEBGET_MOVED) fz_fail("client in no known phase");
  if (g.line_len > WEBGET_LINE_MAX) fz_fail("header line past its size");
  if (g.request_left > TCP_MSS || g.request_sent > TCP_MSS || g.request_piece > g.request_left)
    fz_fail("request counts out of range");
  if (g.redirects > WEBGET_MAX_REDIRECTS) fz_fail("more redirects than allowed");
  fz_check_text(g.host.data(), g.host.size(), "host without its terminator");
  fz_check_text(g.file.data(), g.file.size(), "path without its terminator");
  fz_check_text(g.mime_type.data(), g.mime_type.size(), "type without its terminator");
  for (const char* p = g.file.data(); *p != '\0'; ++p) {
    if (static_cast<u8>(*p) <= 0x20 || static_cast<u8>(*p) >= 0x7f) fz_fail("path would break the request line");
  }
  // The state is attached to the current connection alone: an earlier
  // transfer's events must not reach it.
  for (const tcp_conn& c : tcp_conns) {
    if ((c.tcp_state & TCP_STATE_MASK) == TCP_CLOSED || c.app_state != &webget_state) continue;
    if (&c != g.conn) fz_fail("client state attached to a connection that is not the transfer's");
  }
  if (g.conn != nullptr) {
    if (g.conn < tcp_conns.data() || g.conn >= tcp_conns.data() + TCP_CONNS) fz_fail("transfer outside the table");
    if ((g.conn->tcp_state & TCP_STATE_MASK) == TCP_CLOSED) fz_fail("transfer on a closed connection");
    if (g.conn->owner_pid != fz_browser_proc.id) fz_fail("transfer on another process's connection");
  }
}

// ---------------------------------------------------------------------------
// The Telnet layer, as the Telnet window drives it: every TCP/IP event handed
// to telnet_appcall. Its buffer is queued again each time it has gone out,
// so segments keep leaving for as long as the connection lasts; a script
// byte may ask for the close while the peer's data comes in. The callbacks
// check what they are given.

constexpr u16 FZ_TELNET_PORT = 1030;
constexpr u8 FZ_TELNET_BYTE = 'T';  // every byte the layer may send
ek_process fz_telnet_proc;
telnet_state fz_telnet;
u8 fz_telnet_buf[2000];
// The window's option negotiation over what the layer receives.
telnet_nvt fz_telnet_nvt;
telnet_outq fz_telnet_out;

void fz_telnet_queue() {
  if (telnet_send(&fz_telnet, fz_telnet_buf, sizeof fz_telnet_buf)) fz_fail("Telnet buffer refused with none queued");
}

FZ_UNCOVERED void fz_telnet_served(const char* what) {
  if (cur_conn == nullptr || cur_conn != fz_telnet.conn) fz_fail(what);
}

void fz_telnet_connected(telnet_state*) { fz_telnet_served("Telnet told of a connection it does not serve"); }

// The connection has gone: the layer holds neither it nor its buffer.
FZ_UNCOVERED void fz_telnet_gone(telnet_state*) {
  if (fz_telnet.conn != nullptr) fz_fail("Telnet keeps a connection that has gone");
  if (fz_telnet.send_data != nullptr) fz_fail("Telnet keeps the buffer of a connection that has gone");
}

void fz_telnet_sent(telnet_state*) {
  fz_telnet_served("Telnet buffer sent on a connection it does not serve");
  if (fz_telnet.send_data != nullptr || fz_telnet.send_left != 0) fz_fail("Telnet buffer sent with bytes left");
  fz_telnet_queue();
}

void fz_telnet_received(telnet_state*, const u8* data, u16 len) {
  fz_telnet_served("Telnet data of a connection it does not serve");
  if (len == 0 || len > TCP_MSS || !fz_in_pkt_buf(data) || data + len > pkt_buf + NET_BUF_SIZE)
    fz_fail("Telnet data outside the received segment");
  // Answers only in whole three-byte commands, never more than asked for:
  // each received byte gives at most one.
  for (u16 i = 0; i < len; ++i) {
    const u16 before = fz_telnet_out.len;
    const int b = telnet_nvt_byte(&fz_telnet_nvt, data[i], &fz_telnet_out);
    if (b > 0xFF || (b >= 0 && fz_telnet_out.len != before)) fz_fail("Telnet data byte with an answer");
    const u16 added = static_cast<u16>(fz_telnet_out.len - before);
    // WILL NAWS comes with the size (nine bytes more).
    const bool naws = added == 12 && fz_telnet_out.bytes[before + 1] == TELNET_WILL &&
                      fz_telnet_out.bytes[before + 2] == TELNET_OPT_NAWS && fz_telnet_out.bytes[before + 11] == TELNET_SE;
    if (added != 0 && ((added != 3 && !naws) || fz_telnet_out.bytes[before] != TELNET_IAC))
      fz_fail("Telnet answer not a command");
    if (fz_telnet_out.len > TELNET_OUT_SIZE - 12) fz_telnet_out.len = 0;
  }
  if (telnet_nvt_remote_echo(&fz_telnet_nvt) !=
      (telnet_nvt_him(&fz_telnet_nvt, TELNET_OPT_ECHO) && telnet_nvt_him(&fz_telnet_nvt, TELNET_OPT_SGA)))
    fz_fail("Telnet echo mode without both options");
  if ((fz_script[fz_calls++ % sizeof fz_script] & 0xC0) == 0xC0) telnet_close(&fz_telnet);
}

constexpr telnet_callbacks fz_telnet_callbacks = {fz_telnet_connected, fz_telnet_gone, fz_telnet_gone,
                                                  fz_telnet_gone,      fz_telnet_sent, fz_telnet_received};

void fz_telnet_handler(u8 ev, ek_data data) {
  if (ev == tcpip_event && data == &fz_telnet) telnet_appcall(&fz_telnet);
}

FZ_UNCOVERED void fz_check_telnet() {
  const telnet_state& t = fz_telnet;
  if (t.send_data == nullptr) {
    if (t.send_left != 0 || t.in_flight != 0) fz_fail("Telnet counts bytes of no buffer");
  } else {
    const u8* end = fz_telnet_buf + sizeof fz_telnet_buf;
    if (t.send_data < fz_telnet_buf || t.send_data >= end || t.send_data + t.send_left != end)
      fz_fail("Telnet send position outside its buffer");
    if (t.in_flight > t.send_left || t.in_flight > TCP_MSS) fz_fail("Telnet segment longer than what is left");
  }
  if (t.conn != nullptr) {
    if (t.conn != &tcp_conns[11]) fz_fail("Telnet serves a connection it was never given");
    if ((t.conn->tcp_state & TCP_STATE_MASK) == TCP_CLOSED || t.conn->app_state != &fz_telnet)
      fz_fail("Telnet serves a connection that has gone", 11);
  }
}

// ---------------------------------------------------------------------------
// The IRC client's protocol, as its program runs it: every TCP/IP event to
// irc_appcall, the exit it asks for on /quit ending the process. The four
// display calls are the target's own (below); they check what they get.

constexpr u16 FZ_IRC_PORT = 1030;
ek_process fz_irc_proc;
irc_state fz_irc;
// The longest message the program's input line holds.
char fz_irc_text[IRC_TEXT_MAX + 1];

// Bits 3..5 of a script byte of the form 01xxx... choose the request.
void fz_irc_request(u8 b) {
  if ((b & 0xC0) != 0x40) return;
  switch ((b >> 3) & 7) {
    case 0: irc_join(&fz_irc, "#velmora"); break;
    case 1: irc_part(&fz_irc); break;
    case 2: irc_list(&fz_irc); break;
    case 3: irc_say(&fz_irc, fz_irc_text); break;
    case 4: irc_action(&fz_irc, fz_irc_text); break;
    case 5: irc_quit(&fz_irc); break;
    case 6: irc_join(&fz_irc, "#a-channel-name-longer-than-thirty-one-characters"); break;
    default:
      if ((b & 1) != 0) {
        irc_names(&fz_irc);
      } else {
        irc_msg(&fz_irc, "a-target-longer-than-thirty-one-characters", fz_irc_text);
      }
      break;
  }
}

void fz_irc_handler(u8 ev, ek_data data) {
  if (ev == EK_EV_EXIT) {
    ek_finish();
  } else if (ev == tcpip_event) {
    fz_irc_request(fz_script[fz_calls++ % sizeof fz_script]);
    irc_appcall(data);
  }
}

// A display text the protocol made of a received line: in the input line,
// its display line or its sender's name, ended inside that buffer.
FZ_UNCOVERED const char* fz_irc_buffer_end(const char* p) {
  auto* b = reinterpret_cast<const u8*>(p);
  if (b >= fz_irc.input && b < fz_irc.input + IRC_INPUT_SIZE) return reinterpret_cast<const char*>(fz_irc.input) + IRC_INPUT_SIZE;
  if (p >= fz_irc.display && p < fz_irc.display + IRC_DISPLAY_SIZE) return fz_irc.display + IRC_DISPLAY_SIZE;
  if (p >= fz_irc.sender && p < fz_irc.sender + IRC_SENDER_SIZE) return fz_irc.sender + IRC_SENDER_SIZE;
  return nullptr;
}

FZ_UNCOVERED bool fz_in_irc_input(const char* p) { return p != nullptr && fz_irc_buffer_end(p) != nullptr; }

FZ_UNCOVERED void fz_check_irc_text(const char* p, const char* what) {
  if (p == nullptr) return;
  const char* end = fz_irc_buffer_end(p);
  if (end == nullptr) fz_fail(what);
  if (std::memchr(p, '\0', static_cast<std::size_t>(end - p)) == nullptr) fz_fail("IRC display text without its end");
  // Formatting codes are dropped from what is shown.
  if (p >= fz_irc.display && p < fz_irc.display + IRC_DISPLAY_SIZE && std::strpbrk(p, "\x02\x03\x0f\x16\x1d\x1f") != nullptr)
    fz_fail("IRC formatting code in a display text");
}

// ---------------------------------------------------------------------------
// The FTP client (FZ_CLIENT_FTP), as its program drives it: every TCP/IP event
// to ftpc_appcall, and callbacks that check what they are given and choose
// the next request as a user would: the first listing on login, a download
// when a listing ends, a directory change when a download ends, up or a
// listing after that, and now and then a close, as the script says. A
// request is made once the connection is idle (the client refuses it
// before), after the call that made it so.

tcp_conn fz_conn(u16 local, u16 remote, u8 state, u32 rcv, u32 snd, u16 unacked, u8 owner, void* app);
bool fz_running(u8 pid);

constexpr u16 FZ_FTP_PORT = 1200;
ek_process fz_ftp_proc;
ftpc_conn* fz_ftp_conn;  // what ftpc_connect gave and ftpc_closed has not taken back
// The client's one-block pool, learnt from the ftpc_init of the setup.
const block_pool* fz_ftp_pool;
bool fz_ftp_starting;
bool fz_ftp_on;  // the input's client is the FTP client

enum : u8 { FZ_FTP_NONE, FZ_FTP_LIST, FZ_FTP_GET, FZ_FTP_CWD, FZ_FTP_CDUP, FZ_FTP_CLOSE };
u8 fz_ftp_next;

u8 fz_ftp_choice() { return fz_script[fz_calls++ % sizeof fz_script]; }

const char* fz_ftp_user() { return "ftp"; }
const char* fz_ftp_password() { return "fuzz@velmora"; }

void fz_ftp_closed(u8 reason, const char* reply) {
  if (reason > FTPC_REFUSED) fz_fail("FTP connection ended for no known reason");
  if (reply == nullptr || strnlen(reply, FTPC_REPLY_SIZE) >= FTPC_REPLY_SIZE) fz_fail("FTP refusal without its end");
  if (fz_ftp_conn == nullptr) fz_fail("FTP connection ended twice");
  fz_ftp_conn = nullptr;
}

void fz_ftp_logged_in(ftpc_conn* c) {
  if (c == nullptr || c != fz_ftp_conn) fz_fail("logged in on another record");
  if (!ftpc_list(c)) fz_fail("first listing refused after login");
}

// A listing's line or a download's piece comes from the server only.
FZ_UNCOVERED void fz_ftp_from_server(const char* what) {
  if (cur_conn == nullptr || fz_ftp_conn == nullptr || !net_ip_eq(cur_conn->remote_addr, fz_ftp_conn->server)) {
    fz_fail(what);
  }
}

void fz_ftp_list_entry(const char* name) {
  fz_ftp_from_server("listing line from another host than the server");
  const std::size_t n = strnlen(name, FTPC_NAME_SIZE);
  if (n >= FTPC_NAME_SIZE) fz_fail("listing line longer than its buffer");
  if (std::memchr(name, '\r', n) != nullptr || std::memchr(name, '\n', n) != nullptr)
    fz_fail("CR or LF in a listing line");
}

void fz_ftp_cwd_result(u16 code) {
  if (code > 999) fz_fail("reply code of more than three digits");
  const u8 b = fz_ftp_choice();
  fz_ftp_next = (b & 0x80) != 0 ? FZ_FTP_CLOSE : (b & 1) != 0 ? FZ_FTP_CDUP : FZ_FTP_LIST;
}

bool fz_ftp_data(const u8* bytes, u16 len) {
  fz_ftp_from_server("download data from another host than the server");
  if (!fz_in_pkt_buf(bytes) || len > pkt_len || bytes + len > pkt_buf + NET_BUF_SIZE)
    fz_fail("download piece outside the received segment");
  // Now and then the piece cannot be kept (a full disk).
  return (fz_ftp_choice() & 0x40) == 0;
}

void fz_ftp_total(u32) {}
void fz_ftp_elsewhere(const ip_addr&) {}

// Told only of its own record's transfer, and only when a request would be
// taken: a download next after a listing, a directory change after that.
void fz_ftp_ended(bool, u16 code, const char* reply) {
  const ftpc_conn* c = fz_ftp_conn;
  if (c == nullptr) fz_fail("transfer ended without a connection");
  if (c->state != FTPC_IDLE) fz_fail("transfer ended while not idle");
  if (code > 999 || reply == nullptr || strnlen(reply, FTPC_REPLY_SIZE) >= FTPC_REPLY_SIZE)
    fz_fail("transfer's reply out of range");
  fz_ftp_next = c->data.mode == FTPC_MODE_LIST ? FZ_FTP_GET : FZ_FTP_CWD;
}

constexpr ftpc_callbacks fz_ftp_callbacks = {fz_ftp_user,       fz_ftp_password,   fz_ftp_closed, fz_ftp_logged_in,
                                             fz_ftp_list_entry, fz_ftp_cwd_result, fz_ftp_data,   fz_ftp_total,
                                             fz_ftp_elsewhere,  fz_ftp_ended};

void fz_ftp_handler(u8 ev, ek_data data) {
  if (ev != tcpip_event) return;
  ftpc_appcall(data);
  ftpc_conn* c = fz_ftp_conn;
  bool asked = false;
  switch (fz_ftp_next) {
    case FZ_FTP_LIST: asked = ftpc_list(c); break;
    case FZ_FTP_GET: asked = ftpc_get(c, "file.bin"); break;
    case FZ_FTP_CWD: asked = ftpc_cwd(c, "dir"); break;
    case FZ_FTP_CDUP: asked = ftpc_cdup(c); break;
    case FZ_FTP_CLOSE:
      ftpc_close(c);
      asked = true;
      break;
    default: break;
  }
  if (asked) fz_ftp_next = FZ_FTP_NONE;
}

const ftpc_conn* fz_ftp_record() {
  return reinterpret_cast<const ftpc_conn*>(fz_ftp_pool->storage + BLOCK_POOL_ALIGN);
}
FZ_UNCOVERED bool fz_ftp_taken() { return fz_ftp_pool->storage[0] != 0; }

void fz_ftp_poison(bool poisoned) {
  void* r = fz_ftp_pool->storage + BLOCK_POOL_ALIGN;
  const std::size_t n = block_pool_stride(fz_ftp_pool->block_size) - BLOCK_POOL_ALIGN;
  if (poisoned) ASAN_POISON_MEMORY_REGION(r, n);
  else ASAN_UNPOISON_MEMORY_REGION(r, n);
}

void fz_ftp_setup() {
  fz_ftp_proc = ek_process_record("FTP client", fz_ftp_handler);
  (void)ek_launch(&fz_ftp_proc);
  ek_process* saved = ek_current;
  ek_current = &fz_ftp_proc;
  fz_ftp_starting = true;
  ftpc_init(&fz_ftp_callbacks);
  fz_ftp_starting = false;
  if (fz_ftp_pool == nullptr) fz_fail("FTP client started without emptying its record pool");
  // Active mode, as the seeds have it.
  fz_ftp_conn = ftpc_connect(FZ_PEER, net_htons(FTPC_CONTROL_PORT), true);
  ek_current = saved;
  if (fz_ftp_conn == nullptr) fz_fail("FTP client could not connect");
  // Established at once, with numbers the seeds know: the greeting is the
  // first thing an input sends.
  for (tcp_conn& c : tcp_conns) {
    if ((c.tcp_state & TCP_STATE_MASK) != TCP_CLOSED && c.app_state == fz_ftp_conn) {
      c = fz_conn(FZ_FTP_PORT, FTPC_CONTROL_PORT, TCP_ESTABLISHED, 0x1000, 0x2000, 0, fz_ftp_proc.id, fz_ftp_conn);
    }
  }
}

// The record against the connections: a taken record is held by exactly
// one connection of the client (the control connection) and at most one
// data connection, which is the server's and which the record knows; no
// connection holds a released record, and the client listens on the
// announced data port only while it is connected.
FZ_UNCOVERED void fz_check_ftp() {
  if (!fz_ftp_on) return;
  const u8 pid = fz_ftp_proc.id;
  if (!fz_running(pid)) fz_fail("FTP client no longer running");
  if (fz_ftp_pool == nullptr || fz_ftp_pool->block_count != 1 || fz_ftp_pool->block_size != sizeof(ftpc_conn))
    fz_fail("FTP client's pool is not one connection record");
  const bool taken = fz_ftp_taken();
  const ftpc_conn* r = fz_ftp_record();
  if (taken != (fz_ftp_conn == r)) fz_fail("FTP record taken, but not the program's connection, or the other way");
  int holders = 0;
  int data_holders = 0;
  for (const tcp_conn& c : tcp_conns) {
    if ((c.tcp_state & TCP_STATE_MASK) == TCP_CLOSED) continue;
    const int slot = static_cast<int>(&c - tcp_conns.data());
    const bool control = c.app_state == r;
    const bool data = c.app_state == &r->data;
    if (!control && !data) continue;
    if (!taken) fz_fail("connection holds a released FTP record", slot);
    if (c.owner_pid != pid) fz_fail("FTP record held by another process's connection", slot);
    if (control) ++holders;
    if (!data) continue;
    ++data_holders;
    if (!net_ip_eq(c.remote_addr, r->server)) fz_fail("data connection from another host than the server", slot);
    if (r->data.conn != &c) fz_fail("data connection the record does not know", slot);
  }
  if (taken) {
    if (holders != 1) fz_fail("FTP record held by no control connection, or by two");
    if (data_holders > 1) fz_fail("two data connections at once");
    if (r->kind != FTPC_KIND_CONTROL && r->kind != FTPC_KIND_CLOSE) fz_fail("FTP record of an unknown kind");
    if (r->state < FTPC_WAIT_GREETING || r->state > FTPC_WAIT_CDUP) fz_fail("FTP connection in no known state");
    if (r->data.kind != FTPC_KIND_DATA || r->data.mode > FTPC_MODE_GET) fz_fail("data record of an unknown kind");
    if (r->data.line_len >= FTPC_NAME_SIZE || r->reply_len >= sizeof r->reply || r->multi > 1 || r->setup_index > 1 ||
        r->how > FTPC_DATA_ACTIVE || r->data.phase > FTPC_DC_BROKEN)
      fz_fail("FTP record count out of range");
    if (std::memchr(r->name, '\0', sizeof r->name) == nullptr) fz_fail("FTP name without its terminator");
    const tcp_conn* d = r->data.conn;
    if (d != nullptr && ((d->tcp_state & TCP_STATE_MASK) == TCP_CLOSED || d->app_state != &r->data))
      fz_fail("FTP record keeps a data connection that is no longer its");
  }
  if (ftpc_waiting_conn() != nullptr && (!taken || ftpc_waiting_conn() != r)) fz_fail("a released record waits for data");
  int listens = 0;
  for (const tcpip_listener& l : tcpip_listeners) {
    if (l.port == 0 || l.pid != pid) continue;
    ++listens;
    if (!taken || net_htons(l.port) != r->data.port) fz_fail("FTP client listens on a port it has not announced");
  }
  if (listens > 1) fz_fail("FTP client listens on two ports");
}

// ---------------------------------------------------------------------------
// The packet driver.

FZ_UNCOVERED void fz_check_sent() {
  if (pkt_len > NET_BUF_SIZE - NET_ETH_HLEN) fz_fail("packet larger than a frame");
  if (net_get16(NET_IP_LEN) != pkt_len) fz_fail("IP total length is not the packet's length");
  if (pkt_len < NET_IP_HLEN || pkt_buf[NET_IP_VHL] != 0x45) fz_fail("sent packet has no plain IP header");
  if (ip_chksum() != 0xFFFF) fz_fail("sent packet has a bad header checksum");
  if (pkt_buf[NET_IP_PROTO] == NET_PROTO_TCP) {
    if (pkt_len < NET_TCPIP_HLEN) fz_fail("sent TCP packet shorter than its headers");
    u8* saved = app_data;
    app_data = pkt_buf + NET_TCP_DATA;
    if (tcp_chksum() != 0xFFFF) fz_fail("sent TCP segment has a bad checksum");
    app_data = saved;
    // The Telnet connection carries the layer's buffer and nothing else.
    if (net_get16(NET_TCP_SRCPORT) == FZ_TELNET_PORT && net_get16(NET_TCP_DSTPORT) == 23) {
      const u16 hlen = static_cast<u16>(NET_IP_HLEN + (pkt_buf[NET_TCP_OFFSET] >> 4) * 4);
      for (u16 i = hlen; i < pkt_len; ++i) {
        if (pkt_buf[NET_IP + i] != FZ_TELNET_BYTE) fz_fail("Telnet sent a byte that is not its buffer's");
      }
    }
  }
}

// NET_FUZZ_TRACE set: one line per sent TCP segment on stderr (ports,
// flags, numbers and the start of the data), to follow a reproduced input.
bool fz_tracing = std::getenv("NET_FUZZ_TRACE") != nullptr;

unsigned fz_get32(u16 off) { return static_cast<unsigned>(net_get16(off)) << 16 | net_get16(static_cast<u16>(off + 2)); }

void fz_trace_sent() {
  if (!fz_tracing || pkt_buf[NET_IP_PROTO] != NET_PROTO_TCP) return;
  const u16 len = static_cast<u16>(pkt_len - NET_TCPIP_HLEN);
  std::fprintf(stderr, "sent %u > %u flags %02x seq %08x ack %08x len %u: ", net_get16(NET_TCP_SRCPORT),
               net_get16(NET_TCP_DSTPORT), pkt_buf[NET_TCP_FLAGS], fz_get32(NET_TCP_SEQ), fz_get32(NET_TCP_ACK), len);
  for (u16 i = 0; i < len && i < 60; ++i) {
    const u8 b = pkt_buf[NET_TCP_DATA + i];
    std::fputc(b >= 0x20 && b < 0x7F ? b : '.', stderr);
  }
  std::fputc('\n', stderr);
}

// What tcpip_output hands the driver, checked before the driver's own
// output takes it.
// The last SYN cookie sent (a SYN-ACK for which no record holds the port
// pair): its pair and numbers, for FZ_CFG_FIX_SEQ to answer.
struct fz_cookie_sent {
  bool sent;
  ip_addr peer;
  u16 local_port;   // network order
  u16 remote_port;  // network order
  u8 seq[4];        // ours: the cookie
  u8 ack[4];        // the peer's next
};
fz_cookie_sent fz_cookie;

FZ_UNCOVERED void fz_note_cookie() {
  if (pkt_len < NET_TCPIP_HLEN || pkt_buf[NET_IP_PROTO] != NET_PROTO_TCP ||
      (pkt_buf[NET_TCP_FLAGS] & TCP_CTL) != (TCP_SYN | TCP_ACK))
    return;
  fz_cookie_sent k{};
  std::memcpy(&k.peer, pkt_buf + NET_IP_DST, 4);
  std::memcpy(&k.local_port, pkt_buf + NET_TCP_SRCPORT, 2);
  std::memcpy(&k.remote_port, pkt_buf + NET_TCP_DSTPORT, 2);
  for (const tcp_conn& c : tcp_conns) {
    if ((c.tcp_state & TCP_STATE_MASK) != TCP_CLOSED && c.local_port == k.local_port &&
        c.remote_port == k.remote_port && net_ip_eq(c.remote_addr, k.peer))
      return;
  }
  k.sent = true;
  std::memcpy(k.seq, pkt_buf + NET_TCP_SEQ, 4);
  std::memcpy(k.ack, pkt_buf + NET_TCP_ACK, 4);
  fz_cookie = k;
}

void fz_output(u8* header, u16 header_len, const u8* data, u16 data_len) {
  fz_note_cookie();
  if (header != pkt_buf + NET_IP) fz_fail("driver handed a header outside its place");
  if (header_len != (pkt_len < NET_TCPIP_HLEN ? pkt_len : NET_TCPIP_HLEN)) fz_fail("header length");
  if (data_len != (pkt_len > NET_TCPIP_HLEN ? pkt_len - NET_TCPIP_HLEN : 0)) fz_fail("data length");
  pktdrv_output(header, header_len, data, data_len);
}
constexpr pktdrv_interface fz_driver_iface = {PKTDRV_INTERFACE_VERSION, fz_output};

// Every frame the driver sends.
FZ_UNCOVERED int fz_sent(std::span<const u8> frame) {
  if (frame.size() > NET_BUF_SIZE) fz_fail("frame larger than the buffer");
  if (frame.size() >= NET_ETH_HLEN && frame[NET_ETH_TYPE] == 0x08 && frame[NET_ETH_TYPE + 1] == 0x06 &&
      frame.size() != NET_ARP_FRAME_LEN)
    fz_fail("ARP frame of a wrong length");
  return 0;
}

// Forwarding interfaces: their output only checks what would leave.
void fz_fw_output() {
  if (pkt_len > NET_BUF_SIZE - NET_ETH_HLEN) fz_fail("forwarded packet larger than a frame");
}
fw_netif fz_lan;
fw_netif fz_wan;

// ---------------------------------------------------------------------------
// Setup and consistency.

tcp_conn fz_conn(u16 local, u16 remote, u8 state, u32 rcv, u32 snd, u16 unacked, u8 owner, void* app) {
  tcp_conn c{};
  c.remote_addr = FZ_PEER;
  c.local_port = net_htons(local);
  c.remote_port = net_htons(remote);
  for (int i = 0; i < 4; ++i) {
    c.rcv_next[i] = static_cast<u8>(rcv >> (24 - 8 * i));
    c.snd_next[i] = static_cast<u8>(snd >> (24 - 8 * i));
  }
  c.unacked_len = unacked;
  c.mss = c.initial_mss = TCP_MSS;
  c.rtt_dev = TCP_ACCEPT_RTT_DEV;
  c.rto = TCP_RTO_INIT;
  c.tcp_timer = TCP_RTO_INIT;
  c.tcp_state = state;
  c.owner_pid = owner;
  c.app_state = app;
  return c;
}

void fz_run_queue() {
  for (int i = 0; i < 64 && ek_run_once() != 0; ++i) {
  }
}

void fz_setup(u8 cfg, u8 client) {
  fz_random_state = 0x2545F491;
  fz_now = 1000;
  clock_set_source(fz_clock);
  log_set_sink(fz_log_sink);
  ek_init();
  tcpip_process.id = EK_ID_ALL;
  tcpip_start(nullptr);
  // The boot leaves closed slots as the previous input left them (owner and
  // state included); every input starts from empty tables, so it replays
  // alone as it ran in a long fuzzing process.
  tcp_conns = {};
  udp_conns = {};
  // Deterministic runs: the seeded random start is replaced.
  std::memset(tcp_isn_secret, 0x40, sizeof tcp_isn_secret);
  net_ip_id = 0;
  // The real driver on the memory link, with the target's checks in front
  // of its output operation.
  pktdrv_mem_reset(FZ_OWN_MAC);
  pktdrv_mem_set_sink(fz_sent);
  pktdrv_start(pktdrv_config{&pktdrv_mem_link, "net_fuzz", "10.10.0.1"});
  pktdrv_process.interface = &fz_driver_iface;
  fz_apps[0].proc = ek_process_record("app a", fz_app_handler);
  fz_apps[1].proc = ek_process_record("app b", fz_app_handler);
  fz_line_proc = ek_process_record("line server", fz_line_handler);
  fz_dhcp_proc = ek_process_record("dhcp", fz_dhcp_handler);
  fz_web_proc = ek_process_record("Web server", fz_web_handler);
  (void)ek_launch(&fz_apps[0].proc);
  (void)ek_launch(&fz_apps[1].proc);
  (void)ek_launch(&fz_line_proc);
  (void)ek_launch(&fz_dhcp_proc);
  (void)ek_launch(&fz_web_proc);
  // The counters outlive a run of the program; here they start at 0 for
  // every input, so "/files.shtml" replays.
  webfs_hits = {};
  dns_start(nullptr);
  fz_run_queue();
  fz_calls = 0;

  host_addr = (cfg & FZ_CFG_NO_ADDRESS) != 0 ? NET_IP_ANY : FZ_HOST;
  netmask = net_ip(255, 255, 255, 0);
  router_addr = net_ip(10, 10, 0, 1);
  std::memcpy(eth_addr, FZ_OWN_MAC, 6);
  arp_table = {};
  arp_learn(FZ_PEER, FZ_PEER_MAC);

  fw_reset();
  tcpip_forwarding = (cfg & FZ_CFG_FORWARDING) != 0;
  if (tcpip_forwarding) {
    fz_lan = fw_netif{nullptr, net_ip(192, 168, 5, 1), net_ip(255, 255, 255, 0), fz_fw_output};
    fz_wan = fw_netif{nullptr, NET_IP_ANY, NET_IP_ANY, fz_fw_output};
    fw_netif_add(&fz_lan);
    fw_default_netif = &fz_wan;
  }

  u8 a = fz_apps[0].proc.id;
  u8 b = fz_apps[1].proc.id;
  ek_process* saved = ek_current;
  ek_current = &fz_apps[0].proc;
  tcpip_listen(net_htons(FZ_APP_PORT));
  tcpip_listen(net_htons(23));
  (void)tcpip_udp_new(&FZ_PEER, net_htons(53), &fz_apps[0].state);
  ek_current = &fz_apps[1].proc;
  tcpip_listen(net_htons(21));
  udp_conn* bcast = tcpip_udp_new(&NET_IP_BROADCAST, net_htons(67), &fz_apps[1].state);
  ek_current = &fz_line_proc;
  tcpip_listen(net_htons(FZ_LINE_PORT));
  ek_current = saved;
  if (bcast != nullptr) bcast->local_port = net_htons(6868);
  udp_conns[0].local_port = net_htons(5353);

  // The services, started as the boot and the DHCP window start them.
  dns_set_server(&FZ_PEER);
  fz_run_queue();
  for (const char* n : FZ_NAMES) dns_query(n);
  dhcp = dhcp_client{};
  std::memset(fz_dhcp_status, 0, sizeof fz_dhcp_status);
  ek_current = &fz_dhcp_proc;
  (void)dhcp_init(fz_dhcp_status);
  if ((cfg & FZ_CFG_DHCP) != 0) dhcp_request();
  ek_current = saved;
  fz_run_queue();

  // One connection in each state, with sequence numbers the seeds know.
  tcp_conns[0] = fz_conn(FZ_APP_PORT, 40000, TCP_ESTABLISHED, 0x1000, 0x2000, 0, a, &fz_apps[0].state);
  tcp_conns[1] = fz_conn(FZ_APP_PORT, 40001, TCP_ESTABLISHED, 0x1000, 0x2000, 10, a, &fz_apps[0].state);
  tcp_conns[2] = fz_conn(1025, 80, TCP_SYN_SENT, 0, 0x3000, 1, b, &fz_apps[1].state);
  tcp_conns[3] = fz_conn(FZ_APP_PORT, 40002, TCP_FIN_WAIT_1, 0x1000, 0x2000, 1, a, nullptr);
  tcp_conns[4] = fz_conn(FZ_APP_PORT, 40003, TCP_TIME_WAIT, 0x1000, 0x2001, 0, a, nullptr);
  tcp_conns[5] = fz_conn(FZ_APP_PORT, 40004, TCP_LAST_ACK, 0x1001, 0x2000, 1, a, nullptr);
  tcp_conns[6] = fz_conn(FZ_APP_PORT, 40005, TCP_SYN_RCVD, 0x1000, 0x2000, 1, EK_ID_ALL, nullptr);
  tcp_conns[7] = fz_conn(FZ_APP_PORT, 40006, TCP_FIN_WAIT_2, 0x1000, 0x2001, 0, a, nullptr);
  tcp_conns[8] = fz_conn(FZ_APP_PORT, 40007, TCP_CLOSING, 0x1001, 0x2000, 1, a, nullptr);
  tcp_conns[9] = fz_conn(21, 40008, TCP_ESTABLISHED | TCP_STOPPED, 0x1000, 0x2000, 0, b, nullptr);
  tcp_conns[4].tcp_timer = 5;
  fz_lines = {};
  tcp_conns[10] = fz_conn(FZ_LINE_PORT, 40010, TCP_ESTABLISHED, 0x1000, 0x2000, 0, fz_line_proc.id, &fz_lines[0]);
  fz_lines[0].conn = &tcp_conns[10];
  rsock_init_keep(&fz_lines[0].s, fz_lines[0].buf, sizeof fz_lines[0].buf, fz_lines[0].keep);

  // The transfer: smtp_send opens from the first free slot, which then
  // stands established with numbers the seeds know.
  smtp_st = smtp_state{};
  fz_smtp_started = false;
  fz_smtp_conn = nullptr;
  fz_smtp_outcomes = 0;
  if (client == FZ_CLIENT_SMTP) {
    fz_smtp_proc = ek_process_record("E-mail client", fz_smtp_handler);
    (void)ek_launch(&fz_smtp_proc);
    fz_run_queue();
    const ip_addr server = FZ_PEER;
    smtp_configure("fz", &server);
    ek_current = &fz_smtp_proc;
    fz_smtp_started = smtp_send("a@b", "C <c@d>", "Me <me@e>", "h\xC3\xA9", fz_smtp_body, FZ_SMTP_ROW, 3);
    ek_current = saved;
    if (!fz_smtp_started || smtp_st.conn != &tcp_conns[FZ_SMTP_SLOT]) fz_fail("SMTP transfer did not start");
    tcp_conns[FZ_SMTP_SLOT] =
        fz_conn(FZ_SMTP_PORT, SMTP_PORT, TCP_ESTABLISHED, 0x5000, 0x6000, 0, fz_smtp_proc.id, nullptr);
    fz_smtp_conn = smtp_st.conn;
    fz_run_queue();
  }
  // Launched last, so the other processes keep the ids they have without it.
  fz_browser_on = client == FZ_CLIENT_BROWSER;
  if (fz_browser_on) {
    fz_browser_proc = ek_process_record("Web browser", fz_browser_handler);
    (void)ek_launch(&fz_browser_proc);
    fz_run_queue();
    // The page starts further down for some inputs, as after Down.
    fz_browser_setup(static_cast<u8>(fz_script[3] % 40));  // rows laid out unseen first
  }
  fz_telnet = telnet_state_record(&fz_telnet_callbacks);
  telnet_nvt_reset(&fz_telnet_nvt, 38, 10);
  fz_telnet_out.len = 0;
  if (client == FZ_CLIENT_TELNET) {
    fz_telnet_proc = ek_process_record("Telnet client", fz_telnet_handler);
    (void)ek_launch(&fz_telnet_proc);
    fz_run_queue();
    std::memset(fz_telnet_buf, FZ_TELNET_BYTE, sizeof fz_telnet_buf);
    tcp_conns[11] =
        fz_conn(FZ_TELNET_PORT, 23, TCP_ESTABLISHED, 0x1000, 0x2000, 0, fz_telnet_proc.id, &fz_telnet);
    telnet_attach(&fz_telnet, &tcp_conns[11]);
    fz_telnet_queue();
  }
  // Its first call starts the routine, which registers.
  fz_irc = irc_state{};
  if (client == FZ_CLIENT_IRC) {
    fz_irc_proc = ek_process_record("IRC client", fz_irc_handler);
    (void)ek_launch(&fz_irc_proc);
    fz_run_queue();
    std::memset(fz_irc_text, 't', sizeof fz_irc_text - 1);
    fz_irc_text[sizeof fz_irc_text - 1] = '\0';
    tcp_conns[11] = fz_conn(FZ_IRC_PORT, IRC_PORT, TCP_ESTABLISHED, 0x1000, 0x2000, 0, fz_irc_proc.id, &fz_irc);
    fz_irc.conn = &tcp_conns[11];
    fz_irc.nick = "velmora";
    fz_irc.server = "irc.velmora.test";
  }
  fz_ftp_pool = nullptr;
  fz_ftp_conn = nullptr;
  fz_ftp_next = FZ_FTP_NONE;
  fz_ftp_on = client == FZ_CLIENT_FTP;
  if (fz_ftp_on) {
    fz_ftp_setup();
    fz_run_queue();
  }
  fz_cookie = {};
  if ((cfg & FZ_CFG_FLOOD) != 0) {
    for (u8 i = 0; i < TCP_CONNS; ++i) {
      tcp_conn& c = tcp_conns[i];
      if ((c.tcp_state & TCP_STATE_MASK) != TCP_CLOSED) continue;
      c = fz_conn(FZ_APP_PORT, static_cast<u16>(1000 + i), TCP_SYN_RCVD, 0x1000, 0x2000, 1, EK_ID_ALL, nullptr);
      c.remote_addr = net_ip(192, 0, 2, i);
      c.opened = fz_now;
    }
  }
}

FZ_UNCOVERED bool fz_running(u8 pid) { return pid < EK_MAX_PROCESSES && ek_process_by_id(pid) != nullptr; }

FZ_UNCOVERED void fz_check_tables() {
  for (int i = 0; i < TCP_CONNS; ++i) {
    const tcp_conn& c = tcp_conns[static_cast<std::size_t>(i)];
    if ((c.tcp_state & ~(TCP_STATE_MASK | TCP_STOPPED)) != 0) fz_fail("unknown state bits", i);
    u8 s = c.tcp_state & TCP_STATE_MASK;
    if (s > TCP_LAST_ACK) fz_fail("state out of range", i);
    if (s == TCP_CLOSED) continue;
    if (c.local_port == 0) fz_fail("open connection without a local port", i);
    if (c.initial_mss == 0 || c.initial_mss > TCP_MSS) fz_fail("initial_mss out of range", i);
    if (c.mss == 0 || c.mss > c.initial_mss) fz_fail("mss out of range", i);
    if (c.unacked_len > TCP_MSS) fz_fail("more outstanding than one segment", i);
    if (c.retries > TCP_MAX_RETRIES) fz_fail("retries past the limit", i);
    if (s == TCP_TIME_WAIT && c.tcp_timer > TCP_TIME_WAIT_TICKS) fz_fail("TIME-WAIT past its life", i);
    // Owned by a running process, or by nobody (EK_ID_ALL): an owner that
    // ended must never be left in a record. Nobody owns a half-open
    // connection, and a closing one may finish without its program (one
    // that ended inside the call reporting the peer's FIN, say); an open
    // or opening connection without an owner would hold its slot for ever.
    if (c.owner_pid != EK_ID_ALL && !fz_running(c.owner_pid)) fz_fail("owner has ended", i);
    if (s == TCP_SYN_RCVD && c.owner_pid != EK_ID_ALL) fz_fail("half-open connection already bound", i);
    if ((s == TCP_ESTABLISHED || s == TCP_SYN_SENT) && c.owner_pid == EK_ID_ALL)
      fz_fail("open connection that nobody owns", i);
    for (int j = 0; j < i; ++j) {
      const tcp_conn& d = tcp_conns[static_cast<std::size_t>(j)];
      if ((d.tcp_state & TCP_STATE_MASK) != TCP_CLOSED && d.local_port == c.local_port &&
          d.remote_port == c.remote_port && net_ip_eq(d.remote_addr, c.remote_addr))
        fz_fail("two connections for one address and port pair", i);
    }
  }
  for (const tcpip_listener& l : tcpip_listeners) {
    if ((l.port == 0) != (l.pid == EK_ID_ALL)) fz_fail("listener entry half free");
    if (l.port != 0 && !fz_running(l.pid)) fz_fail("listener without an owner");
  }
  for (u16 p : listen_ports) {
    if (p == 0) continue;
    int in_stack = 0;
    int in_process = 0;
    for (u16 q : listen_ports) in_stack += q == p;
    for (const tcpip_listener& l : tcpip_listeners) in_process += l.port == p;
    if (in_stack != in_process) fz_fail("listening port without its listener entry");
  }
  for (const udp_conn& u : udp_conns) {
    if (u.local_port != 0 && !fz_running(u.owner_pid)) fz_fail("UDP record owned by no running process");
  }
}

// The services, compared with what they were before the record: what a
// record may change depends on what it was.

struct fz_service_state {
  std::array<dns_entry, DNS_ENTRIES> dns;
  dhcp_client dhcp;
  ip_addr host;
  ip_addr mask;
  ip_addr router;
};
fz_service_state fz_before;
u8 fz_frame[NET_BUF_SIZE];
std::size_t fz_frame_len;  // 0: the record was a tick

void fz_snapshot() {
  fz_before = fz_service_state{dns_table, dhcp, host_addr, netmask, router_addr};
}

// The payload of the record's frame if it was a well-formed IPv4 UDP
// datagram with these ports (0: any).
bool fz_udp_payload(u16 sport, u16 dport, const u8** payload, std::size_t* len) {
  const u8* f = fz_frame;
  if (fz_frame_len < NET_UDP_DATA || f[12] != 0x08 || f[13] != 0x00 || f[14] != 0x45 || f[23] != NET_PROTO_UDP)
    return false;
  std::size_t total = static_cast<std::size_t>((f[16] << 8) | f[17]);
  if (total < NET_UDPIP_HLEN || NET_ETH_HLEN + total > fz_frame_len) return false;
  if (sport != 0 && ((f[34] << 8) | f[35]) != sport) return false;
  if (dport != 0 && ((f[36] << 8) | f[37]) != dport) return false;
  *payload = f + NET_UDP_DATA;
  *len = total - NET_UDPIP_HLEN;
  return true;
}

FZ_UNCOVERED void fz_check_dns() {
  for (u8 i = 0; i < DNS_ENTRIES; ++i) {
    const dns_entry& e = dns_table[i];
    const dns_entry& was = fz_before.dns[i];
    if (e.state > DNS_ERROR) fz_fail("resolver entry in no known state", i);
    if (e.state == DNS_UNUSED) continue;
    if (strnlen(e.name, sizeof e.name) > DNS_NAME_MAX) fz_fail("resolver name without its terminator", i);
    if (e.state == DNS_ASKING) {
      if (net_htons(e.query_port) < DNS_PORT_FIRST) fz_fail("query port outside the resolver's range", i);
      if (e.retries >= DNS_MAX_QUERIES) fz_fail("asked more often than allowed", i);
      if (e.countdown == 0 || e.countdown > (e.retries > 1 ? e.retries : 1)) fz_fail("retry countdown out of range", i);
    }
    // An answer decides a name only when it carries the entry's query id;
    // a resolved address is bytes of that answer.
    bool same = was.state == DNS_ASKING && e.sequence == was.sequence;
    if (!same || (e.state != DNS_DONE && (e.state != DNS_ERROR || fz_frame_len == 0))) continue;
    const u8* m = nullptr;
    std::size_t n = 0;
    // To the resolver's own port, whichever it was given.
    if (!fz_udp_payload(DNS_PORT, 0, &m, &n) || n < 12) fz_fail("name decided without an answer", i);
    if (static_cast<u16>(m[0] << 8 | m[1]) != was.query_id) fz_fail("name decided by an answer to another query", i);
    if (e.state == DNS_DONE) {
      bool in_answer = false;
      for (std::size_t k = 12; k + 4 <= n && !in_answer; ++k) in_answer = std::memcmp(m + k, &e.address, 4) == 0;
      if (!in_answer) fz_fail("resolved address is not in the answer", i);
    }
  }
}

FZ_UNCOVERED void fz_check_dhcp(u8 cfg) {
  const dhcp_client& was = fz_before.dhcp;
  if (dhcp.state > DHCP_ACKED) fz_fail("DHCP client in no known state");
  if (dhcp.step > 3) fz_fail("DHCP routine at an unknown step");
  if ((cfg & FZ_CFG_DHCP) == 0 && dhcp.state != DHCP_IDLE) fz_fail("DHCP client moved without a request");
  bool acked_now = was.state == DHCP_OFFERED && dhcp.state == DHCP_ACKED;
  bool offered_now = was.state == DHCP_REQUESTED && dhcp.state == DHCP_OFFERED;
  if (acked_now || offered_now) {
    // Only a reply to our transaction moves the exchange on.
    const u8* m = nullptr;
    std::size_t n = 0;
    if (!fz_udp_payload(DHCP_SERVER_PORT, DHCP_CLIENT_PORT, &m, &n) || n < DHCP_OPTIONS_AT)
      fz_fail("DHCP exchange moved without a reply");
    u32 xid = static_cast<u32>(m[4]) << 24 | static_cast<u32>(m[5]) << 16 | static_cast<u32>(m[6]) << 8 | m[7];
    if (m[0] != 2 || xid != was.xid) fz_fail("DHCP exchange moved by a reply to another transaction");
    if (offered_now && std::memcmp(&dhcp.offered, m + 16, 4) != 0) fz_fail("offered address is not the offer's");
  }
  // The configuration is written by an ACK only, and then it is the offer's.
  bool changed = !net_ip_eq(host_addr, fz_before.host) || !net_ip_eq(netmask, fz_before.mask) ||
                 !net_ip_eq(router_addr, fz_before.router);
  if (changed && !acked_now) fz_fail("configuration changed without an ACK");
  if (acked_now) {
    if (!net_ip_eq(host_addr, was.offered) || !net_ip_eq(netmask, dhcp.netmask) || !net_ip_eq(router_addr, dhcp.router))
      fz_fail("configuration is not what was offered");
    const ip_addr* server = dns_server();
    if (server == nullptr || !net_ip_eq(*server, dhcp.dns)) fz_fail("resolver not given the offered server");
  }
  bool configured = std::strcmp(fz_dhcp_status, "Configured.") == 0;
  if (fz_dhcp_status[0] != '\0' && !configured) fz_fail("DHCP status text");
  if (configured != (dhcp.state == DHCP_ACKED)) fz_fail("status says configured while not acknowledged, or not");
}

// An rsock that reads into buf (size bytes): it collects inside it and
// reads only from its keep memory, or without one from the packet buffer.
FZ_UNCOVERED void fz_check_rsock_input(const rsock& r, const u8* buf, u16 size, int slot) {
  if (r.collect.size != size || r.collect.room > r.collect.size) fz_fail("rsock collect room", slot);
  if (r.collect.pos != buf + (r.collect.size - r.collect.room)) fz_fail("rsock collect position", slot);
  if (r.read_len == 0) return;
  if (r.keep == nullptr) {
    if (!fz_in_pkt_buf(r.read_ptr) || r.read_ptr + r.read_len > pkt_buf + NET_BUF_SIZE)
      fz_fail("rsock reads from outside the packet buffer", slot);
  } else if (r.read_ptr < r.keep || r.read_ptr + r.read_len > r.keep + RSOCK_KEEP_SIZE) {
    fz_fail("rsock reads from outside its keep memory", slot);
  }
}

FZ_UNCOVERED void fz_check_lines() {
  for (std::size_t i = 0; i < fz_lines.size(); ++i) {
    const fz_line_conn& l = fz_lines[i];
    if (l.conn == nullptr) continue;
    const rsock& r = l.s;
    int slot = static_cast<int>(i);
    if (r.keep != l.keep.data()) fz_fail("line server rsock without its keep memory", slot);
    fz_check_rsock_input(r, l.buf, sizeof l.buf, slot);
    // Kept input fills the memory so far that no segment fits beside it:
    // the connection must take none until it has been read, and must take
    // data again once it has.
    if ((l.conn->tcp_state & TCP_STATE_MASK) != TCP_CLOSED &&
        ((l.conn->tcp_state & TCP_STOPPED) != 0) != (r.read_len > 0))
      fz_fail("line server connection stopped without kept input, or running with it", slot);
    if (r.chunk_len > r.send_len || r.send_len > sizeof l.buf) fz_fail("rsock send length", slot);
    if (r.send_len > 0 && (r.send_ptr < l.buf || r.send_ptr + r.send_len > l.buf + r.collect.size))
      fz_fail("rsock sends from outside the line", slot);
  }
}

// The web server's records against the connections that hold them: a
// record is taken exactly while one live connection of the server points at
// it, so a record can neither outlive its connection (the pool would run
// dry, and the server refuse every client) nor be shared by two. A
// connection without a record waits, stopped, on its own slot's entry, and
// only while every record is taken; the port is held exactly then.
FZ_UNCOVERED void fz_check_web() {
  const u8 pid = fz_web_proc.id;
  if (!fz_running(pid)) fz_fail("web server no longer running");
  const block_pool* p = fz_web_pool;
  if (p == nullptr) fz_fail("web server running without its record pool");
  if (p->block_count != WEBSERVER_MAX_CONNS || p->block_size != sizeof(webserver_conn))
    fz_fail("web server pool is not eight connection records");
  for (u16 i = 0; i < p->block_count; ++i) {
    if (!fz_web_taken(i)) continue;
    const webserver_conn* r = fz_web_record(i);
    // A closed slot keeps its last app_state; it holds nothing.
    int holders = 0;
    for (const tcp_conn& c : tcp_conns) {
      if (c.app_state != r || (c.tcp_state & TCP_STATE_MASK) == TCP_CLOSED) continue;
      ++holders;
      if (c.owner_pid != pid) fz_fail("web server record held by another process's connection", i);
    }
    if (holders == 0) fz_fail("web server record in use, but no open connection holds it", i);
    if (holders > 1) fz_fail("web server record held by two connections", i);
    if (r->file_length > 0 && !fz_in_stored_file(r->file_data, r->file_length))
      fz_fail("file slot outside the stored files", i);
    if (r->script_length > 0 && !fz_in_stored_file(r->script_pos, r->script_length))
      fz_fail("saved script page position outside the stored files", i);
    if (r->chunk_length < 0 || r->chunk_length > TCP_MSS) fz_fail("chunk length out of range", i);
    if (std::memchr(r->file_name, '\0', sizeof r->file_name) == nullptr) fz_fail("file name without its terminator", i);
    fz_check_rsock_input(r->input, r->input_buf, WEBSERVER_INPUT_BUF, i);
  }
  const bool full = block_pool_in_use(p) == WEBSERVER_MAX_CONNS;
  for (const tcp_conn& c : tcp_conns) {
    if (c.owner_pid != pid || c.app_state == nullptr || (c.tcp_state & TCP_STATE_MASK) == TCP_CLOSED) continue;
    const int slot = static_cast<int>(&c - tcp_conns.data());
    const webserver_waiter* w = &webserver_waiters[static_cast<std::size_t>(slot)];
    if (c.app_state == w) {
      if (w->ticket == 0) fz_fail("web server connection waits on a free entry", slot);
      if ((c.tcp_state & TCP_STOPPED) == 0) fz_fail("web server connection waits with its window open", slot);
      if (!full) fz_fail("web server connection waits while a record is free", slot);
      continue;
    }
    const int i = fz_web_block_of(c.app_state);
    if (i < 0 || !fz_web_taken(static_cast<u16>(i))) fz_fail("web server connection points at no record in use", slot);
  }
  for (const tcpip_listener& l : tcpip_listeners) {
    if (l.port == net_htons(WEBSERVER_PORT) && l.pid == pid && l.held != full)
      fz_fail(full ? "web server port open to new clients with every record taken"
                   : "web server port held with a record free");
  }
}

// The SMTP client: a transfer without its outcome stands on its own open
// connection, owned by the e-mail process (else it would wait for ever and
// the window say "Sending message..." for good); its reads stay in the
// four-byte reply buffer and its keep memory, its rows in the message.
FZ_UNCOVERED void fz_check_smtp() {
  const smtp_state& st = smtp_st;
  if (!fz_smtp_started) {
    if (st.phase != SMTP_IDLE) fz_fail("SMTP transfer that was never started");
    return;
  }
  if (st.phase > SMTP_QUITTING) fz_fail("SMTP transfer in no known phase");
  if (st.phase == SMTP_SENDING && fz_smtp_outcomes != 0) fz_fail("SMTP transfer still sending after its outcome");
  if (st.phase != SMTP_IDLE) {
    if (st.conn != fz_smtp_conn) fz_fail("SMTP dialogue moved to another connection");
    const u8 state = st.conn->tcp_state & TCP_STATE_MASK;
    if (state != TCP_ESTABLISHED && state != TCP_SYN_SENT) fz_fail("SMTP transfer waits on a connection that is not open");
    if (st.conn->owner_pid != fz_smtp_proc.id) fz_fail("SMTP connection owned by another process");
    // Input kept past a reply holds the connection until it is read.
    if (((st.conn->tcp_state & TCP_STOPPED) != 0) != (st.sock.read_len > 0))
      fz_fail("SMTP connection stopped without kept input, or running with it");
  } else if (st.conn != nullptr) {
    fz_fail("idle SMTP client keeps a connection");
  }
  if (st.phase == SMTP_IDLE && fz_smtp_outcomes != 1) fz_fail("SMTP transfer ended without its outcome");
  fz_check_rsock_input(st.sock, st.reply, sizeof st.reply, FZ_SMTP_SLOT);
  if (st.line_index > st.line_count) fz_fail("SMTP row past the message");
  if (st.sock.send_len > SMTP_TEXT_MAX) fz_fail("SMTP send longer than any text of the message");
}

// ---------------------------------------------------------------------------
// Id repair, so that mutated replies get past the services' first checks.

void fz_fix_ids(u8* f, std::size_t len) {
  if (len < NET_UDP_DATA || f[12] != 0x08 || f[13] != 0x00 || f[14] != 0x45 || f[23] != NET_PROTO_UDP) return;
  u16 sport = static_cast<u16>(f[34] << 8 | f[35]);
  u16 dport = static_cast<u16>(f[36] << 8 | f[37]);
  if (sport == DNS_PORT) {
    for (const udp_conn& u : udp_conns) {
      if (u.local_port != 0 && u.owner_pid == dns_process.id) {
        f[36] = static_cast<u8>(net_htons(u.local_port) >> 8);
        f[37] = static_cast<u8>(net_htons(u.local_port));
      }
    }
    // The id of the query asked from that port, else of the entry the
    // frame's low id byte names.
    if (len >= NET_UDP_DATA + 2) {
      const dns_entry* e = &dns_table[f[NET_UDP_DATA + 1] % DNS_ENTRIES];
      u16 port = static_cast<u16>(f[36] | f[37] << 8);
      for (const dns_entry& d : dns_table) e = d.state == DNS_ASKING && d.query_port == port ? &d : e;
      f[NET_UDP_DATA] = static_cast<u8>(e->query_id >> 8);
      f[NET_UDP_DATA + 1] = static_cast<u8>(e->query_id);
    }
  } else if (dport == DHCP_CLIENT_PORT && len >= NET_UDP_DATA + 8) {
    for (int i = 0; i < 4; ++i) f[NET_UDP_DATA + 4 + i] = static_cast<u8>(dhcp.xid >> (24 - 8 * i));
  }
}

// ---------------------------------------------------------------------------
// Sequence repair (FZ_CFG_FIX_SEQ).

void fz_fix_seq(u8* f, std::size_t len) {
  if (len < NET_TCP_DATA || f[12] != 0x08 || f[13] != 0x00 || f[14] != 0x45 || f[23] != NET_PROTO_TCP) return;
  // A SYN without ACK carries the peer's own first number.
  if ((f[NET_TCP_FLAGS] & (TCP_SYN | TCP_ACK)) == TCP_SYN) return;
  ip_addr src;
  u16 sport;
  u16 dport;
  std::memcpy(&src, f + NET_IP_SRC, 4);
  std::memcpy(&sport, f + NET_TCP_SRCPORT, 2);
  std::memcpy(&dport, f + NET_TCP_DSTPORT, 2);
  for (const tcp_conn& c : tcp_conns) {
    if ((c.tcp_state & TCP_STATE_MASK) == TCP_CLOSED || c.local_port != dport || c.remote_port != sport ||
        !net_ip_eq(c.remote_addr, src))
      continue;
    std::memcpy(f + NET_TCP_SEQ, c.rcv_next, 4);
    u32 ack = 0;
    for (u8 b : c.snd_next) ack = ack << 8 | b;
    ack += c.unacked_len;
    for (int i = 0; i < 4; ++i) f[NET_TCP_ACK + i] = static_cast<u8>(ack >> (24 - 8 * i));
    return;
  }
  // No record: the answer to the last cookie, if it is for this pair.
  if (!fz_cookie.sent || (f[NET_TCP_FLAGS] & (TCP_SYN | TCP_ACK)) != TCP_ACK || fz_cookie.local_port != dport ||
      fz_cookie.remote_port != sport || !net_ip_eq(fz_cookie.peer, src))
    return;
  std::memcpy(f + NET_TCP_SEQ, fz_cookie.ack, 4);
  u32 ack = 0;
  for (u8 b : fz_cookie.seq) ack = ack << 8 | b;
  ack += 1;
  for (int i = 0; i < 4; ++i) f[NET_TCP_ACK + i] = static_cast<u8>(ack >> (24 - 8 * i));
}

// ---------------------------------------------------------------------------
// Checksum repair, so that mutated frames reach the code behind the checks.


void fz_fix_checksums(u8* f, std::size_t len) {
  if (len < NET_ETH_HLEN + NET_IP_HLEN || f[12] != 0x08 || f[13] != 0x00 || f[14] != 0x45) return;
  inet_put16(f + 24, 0);
  inet_put16(f + 24, static_cast<u16>(~inet_sum_be(f + 14, 20)));
  std::size_t total = static_cast<std::size_t>((f[16] << 8) | f[17]);
  if (total < NET_IP_HLEN || NET_ETH_HLEN + total > len) return;
  std::size_t seg = total - NET_IP_HLEN;
  if (f[23] == NET_PROTO_TCP && seg >= NET_TCP_HLEN) {
    u8 pseudo[12] = {};
    std::memcpy(pseudo, f + 26, 8);
    pseudo[9] = NET_PROTO_TCP;
    inet_put16(pseudo + 10, static_cast<u16>(seg));
    inet_put16(f + 50, 0);
    inet_put16(f + 50, static_cast<u16>(~inet_sum_be(f + 34, seg, inet_sum_be(pseudo, sizeof pseudo))));
  } else if (f[23] == NET_PROTO_UDP && seg >= NET_UDP_HLEN && (f[40] | f[41]) != 0) {
    // A zero checksum stays: it means none.
    u8 pseudo[12] = {};
    std::memcpy(pseudo, f + 26, 8);
    pseudo[9] = NET_PROTO_UDP;
    inet_put16(pseudo + 10, static_cast<u16>(seg));
    inet_put16(f + 40, 0);
    u16 sum = static_cast<u16>(~inet_sum_be(f + 34, seg, inet_sum_be(pseudo, sizeof pseudo)));
    inet_put16(f + 40, sum != 0 ? sum : 0xFFFF);
  } else if (f[23] == NET_PROTO_ICMP && seg >= 4) {
    inet_put16(f + 36, 0);
    inet_put16(f + 36, static_cast<u16>(~inet_sum_be(f + 34, seg)));
  }
}

// ---------------------------------------------------------------------------
// The receive path.

void fz_receive(const u8* frame, std::size_t len, u8 cfg) {
  // The repairs work on the bytes a capture keeps; the driver skips a frame
  // longer than that by its length on the wire.
  const std::size_t kept = len < NET_BUF_SIZE ? len : NET_BUF_SIZE;
  std::memcpy(fz_frame, frame, kept);
  if ((cfg & FZ_CFG_FIX_IDS) != 0) fz_fix_ids(fz_frame, kept);
  if ((cfg & FZ_CFG_FIX_SEQ) != 0) fz_fix_seq(fz_frame, kept);
  if ((cfg & (FZ_CFG_FIX_CHECKSUMS | FZ_CFG_FIX_SEQ)) != 0) fz_fix_checksums(fz_frame, kept);
  fz_frame_len = len <= NET_BUF_SIZE ? len : 0;

  // The driver copies the frame to the front of pkt_buf; what lies behind
  // it is poisoned first.
  ASAN_POISON_MEMORY_REGION(pkt_buf + kept, NET_BUF_SIZE - kept);
  pktdrv_mem_receive(std::span<const u8>(fz_frame, kept), static_cast<u32>(len));
  ASAN_UNPOISON_MEMORY_REGION(pkt_buf, NET_BUF_SIZE);
}

void fz_tick() {
  fz_now += TCPIP_TICK_MS;
  (void)ek_run_once();
  fz_run_queue();
}

// The checks after every frame and tick.
// The IRC client's state: known resume points and commands, its texts
// ended inside their buffers and, while its connection holds it, its rsock
// reading from its keep memory with the connection stopped exactly while
// input is kept.
FZ_UNCOVERED void fz_check_irc() {
  const irc_state& s = fz_irc;
  if (s.step > 4 || s.sock.owner_step > 9) fz_fail("IRC routine at an unknown step");
  if (s.pending > IRC_CMD_NAMES || s.doing > IRC_CMD_NAMES) fz_fail("IRC command out of range");
  if (std::memchr(s.target, '\0', sizeof s.target) == nullptr) fz_fail("IRC target without its terminator");
  if (std::memchr(s.nick_now, '\0', sizeof s.nick_now) == nullptr) fz_fail("IRC nick without its terminator");
  if (std::memchr(s.channel, '\0', sizeof s.channel) == nullptr) fz_fail("IRC channel without its terminator");
  if (s.output_len >= IRC_OUTPUT_SIZE || s.output[s.output_len] != '\0') fz_fail("IRC output line length");
  const tcp_conn& c = tcp_conns[11];
  if (c.app_state != &s || (c.tcp_state & TCP_STATE_MASK) == TCP_CLOSED || s.step == 0) return;
  if (c.owner_pid != fz_irc_proc.id) fz_fail("IRC connection owned by another process", 11);
  const rsock& r = s.sock;
  if (r.keep != s.keep.data()) fz_fail("IRC rsock without its keep memory");
  fz_check_rsock_input(r, s.input, IRC_LINE_MAX, 11);
  if (((c.tcp_state & TCP_STOPPED) != 0) != (r.read_len > 0))
    fz_fail("IRC connection stopped without kept input, or running with it", 11);
  if (r.chunk_len > r.send_len || r.send_len >= IRC_OUTPUT_SIZE) fz_fail("IRC send length", 11);
}

FZ_UNCOVERED void fz_check_all(u8 cfg) {
  fz_check_tables();
  fz_check_dns();
  fz_check_dhcp(cfg);
  fz_check_lines();
  fz_check_web();
  fz_check_smtp();
  fz_check_browser();
  fz_check_telnet();
  fz_check_irc();
  fz_check_ftp();
}

void fz_tick_step(u8 cfg) {
  fz_snapshot();
  fz_frame_len = 0;
  fz_tick();
  fz_check_all(cfg);
}

}  // namespace

// ---------------------------------------------------------------------------
// The web server window's log calls. They keep nothing.

void webserver_log_request(const tcp_conn* conn, const char* file_name, u16 status) {
  if (status != 200 && status != 404) fz_fail("request logged with a status the server does not send");
  if (conn == nullptr || conn != cur_conn) fz_fail("request logged for another than the current connection");
  const int i = fz_web_block_of(conn->app_state);
  if (i < 0 || !fz_web_taken(static_cast<u16>(i))) fz_fail("request logged for a connection without a record");
  if (strnlen(file_name, WEBSERVER_NAME_LEN + 1) > WEBSERVER_NAME_LEN)
    fz_fail("logged file name longer than 20 characters", i);
}

void webserver_log_referer(const char* text, u16 len) {
  // What the 49-byte input buffer leaves after "Referer: ".
  constexpr u16 most = WEBSERVER_INPUT_BUF - 9;
  if (len > most) fz_fail("Referer text longer than the input buffer leaves");
  const int i = cur_conn != nullptr ? fz_web_block_of(cur_conn->app_state) : -1;
  if (i < 0 || !fz_web_taken(static_cast<u16>(i))) fz_fail("Referer logged for a connection without a record");
  const auto buf = reinterpret_cast<std::uintptr_t>(fz_web_record(static_cast<u16>(i))->input_buf);
  const auto at = reinterpret_cast<std::uintptr_t>(text);
  if (at < buf || at + len > buf + WEBSERVER_INPUT_BUF) fz_fail("Referer text outside the connection's buffer", i);
}

// ---------------------------------------------------------------------------
// The e-mail program's callback: one outcome per transfer, from inside an
// application call of the transfer's own connection.

void smtp_done(u8 result) {
  if (!fz_smtp_started) fz_fail("SMTP outcome without a transfer");
  if (++fz_smtp_outcomes > 1) fz_fail("second SMTP outcome for one transfer");
  if (cur_conn != fz_smtp_conn) fz_fail("SMTP outcome in another connection's call");
  if (result > SMTP_ERR_MESSAGE) fz_fail("SMTP result code out of range");
}

// The browser's part: its callbacks, doing with the page what the browser
// does (the page itself makes no call out).

void browser_on_connected() {
  fz_in_browser("connected reported outside the browser");
  page_reset();
  html_parse_init(html_charset_of(webget_charset()));
}

void browser_on_data(const u8* data, u16 length) {
  fz_in_browser("data handed outside the browser");
  if (length > 0) {
    // Straight from the stack's buffer, inside what was received.
    if (!fz_in_pkt_buf(data) || data + length > pkt_buf + NET_BUF_SIZE) fz_fail("body outside the packet buffer");
    if (cur_conn == nullptr || cur_conn != webget_state.conn) fz_fail("body of another connection");
    if (std::strcmp(webget_mime_type(), "text/html") == 0) {
      html_parse(data, length);
      if (page_state.full != 0) webget_stop();
    } else {
      app_flags = APPF_ABORT;
      page_state.loading = 0;
    }
    return;
  }
  html_parse_end();
  page_state.loading = 0;
}

void browser_on_timeout() { fz_in_browser("time-out reported outside the browser"); }
void browser_on_reset() { fz_in_browser("reset reported outside the browser"); }
void browser_on_stopped() { fz_in_browser("stop reported outside the browser"); }
void browser_on_redirect(u8) {
  fz_in_browser("redirect reported outside the browser");
  page_state.loading = 0;
}

// ---------------------------------------------------------------------------
// The IRC program's display calls. The names the protocol gives are its own
// texts or the sender in the input line; the texts are received ones.

void irc_print_line(const char* name, const char* text) {
  if (name != nullptr && !fz_in_irc_input(name) && std::strcmp(name, "Joined channel") != 0 &&
      std::strcmp(name, "Left channel") != 0)
    fz_fail("IRC display name neither the protocol's nor received");
  if (fz_in_irc_input(name)) fz_check_irc_text(name, "");
  fz_check_irc_text(text, "IRC display text not a received one");
}

void irc_print_text(const char* line) { fz_check_irc_text(line, "IRC display line not made by the protocol"); }

void irc_clear_input() {}
void irc_connected() {}
void irc_closed() {}

// ---------------------------------------------------------------------------
// The pool calls, wrapped at link time (-Wl,--wrap with the mangled names):
// the server's calls come here, the kernel's code runs behind them. Free
// records stay poisoned until the pool hands them out again, and a release
// of a record that is not taken is a finding (the kernel's pool would
// silently keep its count at 0).

void fz_real_pool_init(block_pool* pool) __asm__("__real__Z15block_pool_initP10block_pool");
void* fz_real_pool_alloc(block_pool* pool) __asm__("__real__Z16block_pool_allocP10block_pool");
u8 fz_real_pool_free(block_pool* pool, void* block) __asm__("__real__Z15block_pool_freeP10block_poolPv");
void fz_wrap_pool_init(block_pool* pool) __asm__("__wrap__Z15block_pool_initP10block_pool");
void* fz_wrap_pool_alloc(block_pool* pool) __asm__("__wrap__Z16block_pool_allocP10block_pool");
u8 fz_wrap_pool_free(block_pool* pool, void* block) __asm__("__wrap__Z15block_pool_freeP10block_poolPv");

void fz_wrap_pool_init(block_pool* pool) {
  // Still poisoned from the previous input; the kernel clears the storage.
  ASAN_UNPOISON_MEMORY_REGION(pool->storage, pool->block_count * block_pool_stride(pool->block_size));
  fz_real_pool_init(pool);
  if (fz_ftp_starting) {
    fz_ftp_pool = pool;
    fz_ftp_poison(true);
    return;
  }
  if (!fz_web_starting) return;
  fz_web_pool = pool;
  for (u16 i = 0; i < pool->block_count; ++i) fz_web_poison(fz_web_record(i), true);
}

void* fz_wrap_pool_alloc(block_pool* pool) {
  void* record = fz_real_pool_alloc(pool);
  if (record != nullptr && pool == fz_web_pool) fz_web_poison(record, false);
  if (record != nullptr && pool == fz_ftp_pool) fz_ftp_poison(false);
  return record;
}

u8 fz_wrap_pool_free(block_pool* pool, void* block) {
  if (pool == fz_web_pool) {
    const int i = fz_web_block_of(block);
    if (i < 0) fz_fail("web server released a record that is no pool block");
    if (!fz_web_taken(static_cast<u16>(i))) fz_fail("web server released a free record", i);
  }
  if (pool == fz_ftp_pool && (block != fz_ftp_record() || !fz_ftp_taken())) fz_fail("FTP client released a free record");
  const u8 left = fz_real_pool_free(pool, block);
  if (pool == fz_web_pool && left == 0) fz_web_poison(block, true);
  if (pool == fz_ftp_pool && left == 0) fz_ftp_poison(true);
  return left;
}

// The driver's call of arp_output, wrapped at link time like the pool
// calls: every packet the stack hands over, gathered but before it becomes
// a frame (or gives way to an ARP request), is checked.
void fz_real_arp_output() __asm__("__real__Z10arp_outputv");
void fz_wrap_arp_output() __asm__("__wrap__Z10arp_outputv");

void fz_wrap_arp_output() {
  fz_check_sent();
  fz_trace_sent();
  fz_real_arp_output();
  if (pkt_len > NET_BUF_SIZE) fz_fail("frame larger than the buffer");
}

// The same bytes as text and keys (text_fuzz.cpp).
void fz_text_check(const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fz_text_check(data, size);
  if (size < FZ_HEADER) return 0;
  u8 cfg = data[0];
  const u8 client = static_cast<u8>(data[1] % FZ_CLIENTS);
  std::memcpy(fz_script, data + 2, sizeof fz_script);
  fz_setup(cfg, client);
  fz_check_tables();
  fz_check_lines();
  fz_check_web();
  fz_check_smtp();
  fz_check_browser();
  fz_check_telnet();
  fz_check_irc();
  fz_check_ftp();
  std::size_t at = FZ_HEADER;
  int ticks = 0;
  for (int r = 0; r < FZ_MAX_RECORDS && at + 2 <= size; ++r) {
    std::size_t len = static_cast<std::size_t>((data[at] << 8) | data[at + 1]);
    at += 2;
    if (len == 0 || len >= FZ_TICKS_RECORD) {
      const int n = len == 0 ? 1 : static_cast<int>(len & 0xFF) + 1;
      for (int k = 0; k < n && ticks < FZ_MAX_TICKS; ++k, ++ticks) fz_tick_step(cfg);
      continue;
    }
    if (len > size - at) len = size - at;
    fz_snapshot();
    fz_frame_len = 0;
    fz_receive(data + at, len, cfg);
    at += len;
    fz_run_queue();
    fz_check_all(cfg);
  }
  ASAN_UNPOISON_MEMORY_REGION(pkt_buf, NET_BUF_SIZE);
  return 0;
}
