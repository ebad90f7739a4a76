// HTTP client. Map:
//   webget_start / webget_connect   address, connection, the request's size
//   webget_send                     the request, regenerated for each piece
//   webget_on_event                 one application call, in the order of
//                                   its app_flags bits (below)
//   webget_line / webget_data       status line, header lines, body
//   webget_follow                   a 301 or 302 at the connection's close
//
// The request is never stored: it is written afresh at app_data whenever a
// piece of it goes out, and its pieces are remembered by offset and length.
// It always fits one segment (asserted below), so in practice it leaves in
// one piece; a peer with a small window gets it in several.
//
// Every byte the server sends is read through one bounded append: a status
// or header line keeps at most 200 characters, and what a longer line has
// beyond them is dropped up to its line feed; a cut header is ignored whole
// (a cut Location or type would name something else).
#include "apps/browser/webget.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "kernel/config.h"
#include "kernel/log.h"
#include "net/tcpip.h"
#include "netsvc/addr.h"
#include "netsvc/dns.h"

webget_record webget_state;

namespace {

webget_record& wg = webget_state;

constexpr std::string_view WEBGET_TAIL_START = "Connection: close\r\nUser-Agent: Velmora/1.2 (; ";
constexpr std::string_view WEBGET_TAIL_END = ")\r\n\r\n";

constexpr std::size_t webget_text_len(const char* s) {
  std::size_t n = 0;
  while (s[n] != '\0') ++n;
  return n;
}

// "GET ", space, "HTTP/1.0", "\r\n", "host: ", "\r\n"; then ":" and five
// digits of a port other than 80.
constexpr u16 WEBGET_FIXED = 23;
constexpr u16 WEBGET_PORT_TEXT_MAX = 6;
constexpr u16 WEBGET_TAIL_LEN =
    static_cast<u16>(WEBGET_TAIL_START.size() + webget_text_len(VELMORA_HOME_URL) + WEBGET_TAIL_END.size());
// A POST's own lines: "POST" is a character longer than "GET", then its
// type and length ahead of the tail and the body after it.
constexpr std::string_view WEBGET_POST_TYPE = "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: ";
constexpr u16 WEBGET_POST_EXTRA = static_cast<u16>(1 + WEBGET_POST_TYPE.size() + 3 + 2 + WEBGET_BODY_MAX);
static_assert(WEBGET_FIXED + WEBGET_FILE_MAX + WEBGET_HOST_MAX + WEBGET_PORT_TEXT_MAX + WEBGET_TAIL_LEN +
                      WEBGET_POST_EXTRA <=
                  TCP_MSS,
              "the request is written whole at app_data, which holds one segment");
static_assert(WEBGET_BODY_MAX < 1000, "its length is written in three digits");

bool webget_dotted(const char* host, ip_addr* out) { return addr_parse(host, out); }

// The port as text, with its ":", when it is not 80; empty otherwise.
u8 webget_port_text(char* out) {
  if (wg.port == WEBGET_DEFAULT_PORT) return 0;
  char digits[5];
  u8 n = 0;
  u16 p = wg.port;
  do {
    digits[n++] = static_cast<char>('0' + p % 10);
    p = static_cast<u16>(p / 10);
  } while (p != 0 && n < sizeof digits);
  out[0] = ':';
  for (u8 i = 0; i < n; ++i) out[1 + i] = digits[n - 1 - i];
  return static_cast<u8>(n + 1);
}

// The body's length as text.
u8 webget_length_text(char* out) {
  u16 v = wg.body_len;
  char digits[3];
  u8 n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v = static_cast<u16>(v / 10);
  } while (v != 0 && n < sizeof digits);
  for (u8 i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
  return n;
}

u16 webget_request_len() {
  char port[WEBGET_PORT_TEXT_MAX];
  char length[3];
  const u16 post = wg.post != 0 ? static_cast<u16>(1 + WEBGET_POST_TYPE.size() + webget_length_text(length) + 2 +
                                                   wg.body_len)
                                : 0;
  return static_cast<u16>(WEBGET_FIXED + std::strlen(wg.file.data()) + std::strlen(wg.host.data()) +
                          webget_port_text(port) + WEBGET_TAIL_LEN + post);
}

// Writes the whole request at out; returns its length.
u16 webget_write_request(u8* out) {
  u16 n = 0;
  const auto put = [&](std::string_view s) {
    std::memcpy(out + n, s.data(), s.size());
    n = static_cast<u16>(n + s.size());
  };
  char port[WEBGET_PORT_TEXT_MAX];
  const u8 port_len = webget_port_text(port);
  put(wg.post != 0 ? "POST " : "GET ");
  put(wg.file.data());
  put(" HTTP/1.0\r\nhost: ");
  put(wg.host.data());
  put(std::string_view(port, port_len));
  put("\r\n");
  if (wg.post != 0) {
    char length[3];
    put(WEBGET_POST_TYPE);
    put(std::string_view(length, webget_length_text(length)));
    put("\r\n");
  }
  put(WEBGET_TAIL_START);
  put(VELMORA_HOME_URL);
  put(WEBGET_TAIL_END);
  if (wg.post != 0) put(std::string_view(wg.body.data(), wg.body_len));
  return n;
}

// The next piece of the request, or the same piece again after a loss.
void webget_send(bool again) {
  if (wg.request_left == 0 || cur_conn == nullptr) return;
  // Written past the segment that came in: the room is claimed first.
  net_buf_claim(static_cast<u16>(app_data - pkt_buf + webget_request_len()));
  (void)webget_write_request(app_data);
  if (!again || wg.request_piece == 0) {
    wg.request_piece = std::min<u16>(wg.request_left, std::max<u16>(cur_conn->mss, 1));
  }
  app_send_data = app_data + wg.request_sent;
  app_send_len = wg.request_piece;
}

// The path as sent: a byte that would end or change the request line
// (space, control bytes, bytes above 0x7e) is written as "%" and two hex
// digits; a path that does not fit stops before the byte that would not.
void webget_set_file(const char* file) {
  constexpr char hex[] = "0123456789ABCDEF";
  std::size_t n = 0;
  // A fragment names a place in the document, never sent to the server.
  for (const char* p = file; *p != '\0' && *p != '#'; ++p) {
    const u8 c = static_cast<u8>(*p);
    if (c > 0x20 && c < 0x7f) {
      if (n + 1 > WEBGET_FILE_MAX) break;
      wg.file[n++] = static_cast<char>(c);
    } else {
      if (n + 3 > WEBGET_FILE_MAX) break;
      wg.file[n++] = '%';
      wg.file[n++] = hex[c >> 4];
      wg.file[n++] = hex[c & 15];
    }
  }
  if (n == 0) wg.file[n++] = '/';
  wg.file[n] = '\0';
}

// Detaches the current connection: its later events find no state.
void webget_detach() {
  if (wg.conn != nullptr) tcpip_attach(wg.conn, nullptr);
  wg.conn = nullptr;
}

// Connects to the host, port and file of the state. The state is attached
// from the start, so a refusal or a time-out during the handshake is told
// to the browser too.
bool webget_connect() {
  ip_addr addr{};
  if (!webget_dotted(wg.host.data(), &addr)) {
    const ip_addr* known = std::strlen(wg.host.data()) <= DNS_NAME_MAX ? dns_lookup(wg.host.data()) : nullptr;
    if (known == nullptr) return false;
    addr = *known;
  }
  tcp_conn* c = tcpip_connect(&addr, net_htons(wg.port), &wg);
  if (c == nullptr) return false;
  wg.address = addr;
  wg.conn = c;
  wg.phase = WEBGET_STATUS;
  wg.status_kind = WEBGET_OTHER;
  wg.poll_count = 0;
  wg.request_sent = 0;
  wg.request_piece = 0;
  wg.request_left = webget_request_len();
  wg.line_len = 0;
  wg.line_overflow = 0;
  wg.mime_type[0] = '\0';
  wg.charset[0] = '\0';
  wg.located = 0;
  wg.redirect_waiting = 0;
  return true;
}

bool webget_starts_with(std::string_view line, std::string_view prefix) {
  if (line.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    u8 c = static_cast<u8>(line[i]);
    if ((c & 0x40) != 0) c |= 0x20;
    if (c != static_cast<u8>(prefix[i])) return false;
  }
  return true;
}

// A Location value: "http://host[:port]/path" names the server anew (port
// 80 unless given), "/path" keeps the server, anything else is a path
// relative to the directory of the current one.
void webget_location(std::string_view v) {
  // A URL ends at the first space or control byte.
  for (std::size_t i = 0; i < v.size(); ++i) {
    const u8 c = static_cast<u8>(v[i]);
    if (c <= 0x20 || c == 0x7f) {
      v = v.substr(0, i);
      break;
    }
  }
  if (v.empty()) return;
  wg.located = 1;
  const std::string_view shown = v.substr(0, WEBGET_HOST_MAX);
  std::memcpy(wg.bad_location.data(), shown.data(), shown.size());
  wg.bad_location[shown.size()] = '\0';
  char file[WEBGET_FILE_MAX + 1];
  std::size_t n = 0;
  const auto put = [&](std::string_view s) {
    const std::size_t k = std::min(s.size(), WEBGET_FILE_MAX - n);
    std::memcpy(file + n, s.data(), k);
    n += k;
  };
  constexpr std::string_view scheme = "http://";
  if (v.substr(0, scheme.size()) == scheme) {
    v.remove_prefix(scheme.size());
    const std::size_t end = std::min(v.find_first_of("/:"), v.size());
    const std::string_view host = v.substr(0, end);
    if (host.empty() || host.size() > WEBGET_HOST_MAX) {
      wg.host[0] = '\0';  // followed to nowhere: reported as a bad address
    } else {
      std::memcpy(wg.host.data(), host.data(), host.size());
      wg.host[host.size()] = '\0';
    }
    v.remove_prefix(end);
    wg.port = WEBGET_DEFAULT_PORT;
    if (!v.empty() && v[0] == ':') {
      v.remove_prefix(1);
      u32 port = 0;
      std::size_t digits = 0;
      while (digits < v.size() && digits < 6 && v[digits] >= '0' && v[digits] <= '9') {
        port = port * 10 + static_cast<u32>(v[digits] - '0');
        ++digits;
      }
      if (digits == 0 || port == 0 || port > 0xffff) wg.host[0] = '\0';
      wg.port = static_cast<u16>(port);
      v.remove_prefix(std::min(v.find('/'), v.size()));
    }
    put(v);
  } else if (!v.empty() && v[0] == '/') {
    put(v);
  } else {
    const std::string_view current(wg.file.data());
    const std::size_t slash = current.rfind('/');
    put(slash == std::string_view::npos ? std::string_view("/") : current.substr(0, slash + 1));
    put(v);
  }
  file[n] = '\0';
  webget_set_file(file);
}

// The charset parameter of a Content-Type value, kept when it fits.
void webget_charset_of(std::string_view v) {
  wg.charset[0] = '\0';
  for (std::size_t i = 0; i + 8 <= v.size(); ++i) {
    if (!webget_starts_with(v.substr(i), "charset=")) continue;
    std::string_view cs = v.substr(i + 8);
    if (!cs.empty() && cs[0] == '"') cs.remove_prefix(1);
    cs = cs.substr(0, std::min(cs.find_first_of("\"; "), cs.size()));
    if (cs.size() > WEBGET_CHARSET_MAX) return;
    std::memcpy(wg.charset.data(), cs.data(), cs.size());
    wg.charset[cs.size()] = '\0';
    return;
  }
}

// One complete line (its line feed included).
void webget_line() {
  std::string_view line(wg.line.data(), wg.line_len);
  if (wg.phase == WEBGET_STATUS) {
    if (line.substr(0, 8) != "HTTP/1.0" && line.substr(0, 8) != "HTTP/1.1") {
      app_flags = APPF_ABORT;
      browser_on_redirect(WEBGET_NO_PAGE);
      return;
    }
    const std::string_view code = line.size() >= 13 ? line.substr(9, 4) : std::string_view();
    const bool moved = code == "301 " || code == "302 " || code == "303 " || code == "307 ";
    wg.status_kind = code == "200 " ? WEBGET_OK : moved ? WEBGET_MOVED : WEBGET_OTHER;
    wg.phase = WEBGET_HEADERS;
    return;
  }
  // The empty line, also from a server that ends its lines with a line
  // feed alone.
  if (line[0] == '\r' || line[0] == '\n') {
    wg.phase = WEBGET_BODY;
    return;
  }
  if (wg.line_overflow != 0) return;
  line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (webget_starts_with(line, "content-type: ")) {
    std::string_view v = line.substr(14);
    webget_charset_of(v);
    v = v.substr(0, std::min(v.find(';'), v.size()));
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    v = v.substr(0, WEBGET_MIME_MAX);
    std::memcpy(wg.mime_type.data(), v.data(), v.size());
    wg.mime_type[v.size()] = '\0';
  } else if (webget_starts_with(line, "location: ")) {
    webget_location(line.substr(10));
  }
}

void webget_data(const u8* data, u16 length) {
  u16 i = 0;
  while (i < length && wg.phase < WEBGET_BODY) {
    const u8 c = data[i++];
    if (wg.line_len < WEBGET_LINE_MAX) {
      wg.line[wg.line_len++] = static_cast<char>(c);
    } else {
      wg.line_overflow = 1;
      // A line cut short still ends at its own line feed.
      wg.line[WEBGET_LINE_MAX - 1] = static_cast<char>(c);
    }
    if (c != '\n') continue;
    webget_line();
    wg.line_len = 0;
    wg.line_overflow = 0;
    if ((app_flags & APPF_ABORT) != 0) return;
  }
  if (wg.phase == WEBGET_BODY && i < length && wg.status_kind != WEBGET_MOVED) {
    browser_on_data(data + i, static_cast<u16>(length - i));
  }
}

void webget_follow() {
  if (wg.located == 0) {
    browser_on_redirect(WEBGET_REDIRECT_NO_LOCATION);
    return;
  }
  // The place a form was sent to is fetched, not sent to again.
  wg.post = 0;
  wg.body_len = 0;
  if (wg.redirects >= WEBGET_MAX_REDIRECTS) {
    browser_on_redirect(WEBGET_REDIRECT_TOO_MANY);
    return;
  }
  ++wg.redirects;
  ip_addr addr{};
  if (!webget_host_ok(wg.host.data()) ||
      (!webget_dotted(wg.host.data(), &addr) && std::strlen(wg.host.data()) > DNS_NAME_MAX)) {
    browser_on_redirect(WEBGET_REDIRECT_NO_HOST);
    return;
  }
  if (!webget_dotted(wg.host.data(), &addr) && dns_lookup(wg.host.data()) == nullptr) {
    dns_query(wg.host.data());
    wg.redirect_waiting = 1;
    browser_on_redirect(WEBGET_REDIRECT_RESOLVING);
    return;
  }
  if (!webget_connect()) browser_on_redirect(WEBGET_REDIRECT_NO_CONNECTION);
}

// The current transfer has ended on c. Its state is taken off the
// connection as well: an answer of abort does not end a connection whose
// close has begun (it goes on to send its FIN), and its last events must
// find no state.
void webget_ended(tcp_conn* c) {
  tcpip_attach(c, nullptr);
  wg.conn = nullptr;
}

// The user's stop (or a full page) takes effect: the browser is told and
// the connection aborted.
void webget_stopped(tcp_conn* c) {
  browser_on_stopped();
  app_flags = APPF_ABORT;
  webget_ended(c);
}

}  // namespace

bool webget_host_ok(const char* host) {
  std::size_t n = 0;
  for (; host[n] != '\0'; ++n) {
    const char c = host[n];
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-';
    if (!ok || n >= WEBGET_HOST_MAX) return false;
  }
  return n > 0;
}

bool webget_start(const char* host, u16 port, const char* file, std::string_view body, bool post) {
  webget_abort();
  if (host == nullptr || file == nullptr || !webget_host_ok(host) || port == 0) return false;
  if (body.size() > WEBGET_BODY_MAX) return false;
  // Kept aside: the state changes only once the connection exists.
  const webget_record before = wg;
  std::strcpy(wg.host.data(), host);  // bounded by webget_host_ok
  wg.port = port;
  webget_set_file(file);
  wg.post = post ? 1 : 0;
  if (!body.empty()) std::memcpy(wg.body.data(), body.data(), body.size());
  wg.body_len = static_cast<u16>(body.size());
  wg.body[body.size()] = '\0';
  wg.redirects = 0;
  if (!webget_connect()) {
    wg = before;
    return false;
  }
  return true;
}

void webget_stop() { wg.phase = WEBGET_STOPPED; }

bool webget_unanswered() {
  if (wg.redirect_waiting != 0) return true;
  return wg.conn != nullptr && (wg.conn->tcp_state & TCP_STATE_MASK) == TCP_SYN_SENT;
}

void webget_abort() {
  webget_detach();
  wg.redirect_waiting = 0;
}

const char* webget_redirect_host() { return wg.redirect_waiting != 0 ? wg.host.data() : nullptr; }

bool webget_redirect_resume() {
  if (wg.redirect_waiting == 0) return false;
  wg.redirect_waiting = 0;
  return webget_connect();
}

void webget_on_event(void* state) {
  tcp_conn* c = cur_conn;
  if (state != &wg || c == nullptr || c != wg.conn) {
    // An earlier transfer's connection, or one without a state: nothing
    // reaches the browser, and one still open is aborted (one that is
    // ending already needs no answer).
    if ((app_flags & (APPF_CLOSE | APPF_ABORT | APPF_TIMEDOUT)) == 0) app_flags = APPF_ABORT;
    return;
  }
  if ((app_flags & APPF_CONNECTED) != 0) {
    // Stopped while it connected: the stop holds.
    if (wg.phase == WEBGET_STOPPED) {
      webget_stopped(c);
      return;
    }
    wg.poll_count = 0;
    wg.phase = WEBGET_STATUS;
    webget_send(false);
    browser_on_connected();
    tcpip_attach(c, &wg);
    return;
  }
  if ((app_flags & APPF_TIMEDOUT) != 0) {
    browser_on_timeout();
    webget_ended(c);
    return;
  }
  if (wg.phase == WEBGET_STOPPED) {
    webget_stopped(c);
    return;
  }
  if ((app_flags & APPF_ABORT) != 0) {
    browser_on_reset();
    webget_ended(c);
    return;
  }
  const u8 flags = app_flags;
  if ((flags & APPF_ACKED) != 0) {
    wg.poll_count = 0;
    if (wg.request_left > 0) {
      const u16 piece = std::min(wg.request_piece, wg.request_left);
      wg.request_left = static_cast<u16>(wg.request_left - piece);
      wg.request_sent = static_cast<u16>(wg.request_sent + piece);
      wg.request_piece = 0;
    }
  }
  if ((flags & APPF_NEWDATA) != 0) {
    wg.poll_count = 0;
    webget_data(app_data, pkt_len);
    // Not HTTP, or a document the browser does not take: the browser was
    // told and the connection is answered with the abort.
    if ((app_flags & APPF_ABORT) != 0 || wg.conn != c) {
      app_flags = APPF_ABORT;
      if (wg.conn == c) webget_ended(c);
      return;
    }
    // The page filled up on this data: stop now rather than at the next
    // event, which may already be the server's close.
    if (wg.phase == WEBGET_STOPPED) {
      webget_stopped(c);
      return;
    }
  }
  if ((flags & (APPF_REXMIT | APPF_NEWDATA | APPF_ACKED)) != 0) {
    webget_send((flags & APPF_REXMIT) != 0);
  } else if ((flags & APPF_POLL) != 0) {
    if (++wg.poll_count >= WEBGET_POLL_LIMIT) {
      browser_on_timeout();
      app_flags = APPF_ABORT;
      webget_ended(c);
      return;
    }
  }
  if ((flags & APPF_CLOSE) != 0) {
    webget_ended(c);
    if (wg.phase < WEBGET_BODY) {
      // Closed before its header ended: an empty reply is no page.
      browser_on_redirect(WEBGET_NO_PAGE);
    } else if (wg.status_kind != WEBGET_MOVED) {
      browser_on_data(nullptr, 0);
    } else {
      webget_follow();
    }
  }
}

const char* webget_mime_type() { return wg.mime_type.data(); }
const char* webget_charset() { return wg.charset.data(); }
const char* webget_bad_location() { return wg.bad_location.data(); }
const char* webget_path() { return wg.file.data(); }
const char* webget_host() { return wg.host.data(); }
u16 webget_port() { return wg.port; }
