// The HTTP client: one HTTP/1.0 GET at a time for the web browser, over the
// stack's application interface, inside the browser's process. It sends a
// fixed-form request, reads the status line and the header lines itself,
// follows 301 and 302 redirects (at most ten in a row) and hands the body
// to the browser in the pieces in which it arrives, straight from the
// stack's buffer.
//
// A new transfer ends the one before it: the earlier connection is
// detached, so its later events reach no state and are answered with an
// abort. Only events of the current connection reach the browser.
#pragma once

#include <array>
#include <string_view>

#include "kernel/types.h"
#include "net/net.h"

inline constexpr u8 WEBGET_HOST_MAX = 40;    // characters of a host name
inline constexpr u8 WEBGET_FILE_MAX = 200;   // characters of the path
inline constexpr u8 WEBGET_LINE_MAX = 200;   // characters of a status or header line
inline constexpr u8 WEBGET_MIME_MAX = 32;
inline constexpr u8 WEBGET_POLL_LIMIT = 100;  // polls without progress before giving up
inline constexpr u8 WEBGET_MAX_REDIRECTS = 10;
inline constexpr u16 WEBGET_DEFAULT_PORT = 80;
inline constexpr u8 WEBGET_CHARSET_MAX = 20;
inline constexpr u16 WEBGET_BODY_MAX = 280;  // a form sent by POST

// Phases.
enum : u8 {
  WEBGET_STATUS = 0,
  WEBGET_HEADERS = 1,
  WEBGET_BODY = 2,
  WEBGET_STOPPED = 3,  // stopped by the user; aborted at the next event
};

// Status kinds.
enum : u8 {
  WEBGET_OTHER = 0,
  WEBGET_OK = 1,     // "200 "
  WEBGET_MOVED = 2,  // "301 ", "302 ", "303 " or "307 "
};

// How a redirect went on, when it did not simply connect.
enum : u8 {
  WEBGET_REDIRECT_RESOLVING = 1,  // the new host's name is asked for
  WEBGET_REDIRECT_TOO_MANY = 2,   // the eleventh in a row
  WEBGET_REDIRECT_NO_HOST = 3,    // no usable host or port in the Location
  WEBGET_REDIRECT_NO_CONNECTION = 4,
  WEBGET_REDIRECT_NO_LOCATION = 5,  // a redirect that names no place
  WEBGET_NO_PAGE = 6,               // the reply ended before a page, or was not HTTP
};

struct webget_record {
  u8 poll_count;   // polls since the last sign of life
  u8 phase;
  u8 status_kind;
  u16 port;        // host order
  std::array<char, WEBGET_HOST_MAX + 1> host;
  std::array<char, WEBGET_FILE_MAX + 1> file;
  u16 request_sent;  // bytes of the request acknowledged
  u16 request_left;  // bytes still to send
  u16 request_piece;  // length of the piece in flight: its acknowledgement and
                      // its retransmission use this, not the mss of the moment
  std::array<char, WEBGET_LINE_MAX> line;
  u16 line_len;
  u8 line_overflow;  // the line grew past its size: the rest up to its end is dropped
  std::array<char, WEBGET_MIME_MAX + 1> mime_type;
  std::array<char, WEBGET_CHARSET_MAX + 1> charset;  // Content-Type's charset, or empty
  u8 located;        // the response had a usable Location
  std::array<char, WEBGET_HOST_MAX + 1> bad_location;  // a Location that could not be followed
  u8 post;           // the request is a POST of body
  std::array<char, WEBGET_BODY_MAX + 1> body;
  u16 body_len;
  ip_addr address;   // the server's
  tcp_conn* conn;    // the current transfer's connection, or null
  u8 redirects;      // followed since the user's request
  u8 redirect_waiting;  // a redirect waits for its host's name
};

extern webget_record webget_state;

// Starts a transfer for the user (the redirect count starts again): the host
// is a dotted quad or a name in the resolver's cache. Ends any earlier
// transfer first. False when the host is not usable or not known, or no
// connection slot is free; the caller then asks the resolver.
// A body makes the request a POST of a form (its redirects are fetched
// with GET, as browsers do).
[[nodiscard]] bool webget_start(const char* host, u16 port, const char* file, std::string_view body = {},
                                bool post = false);
// The user's Stop: the transfer ends at its connection's next event.
void webget_stop();
// The transfer waits for a name (a redirect's host) or for its server's
// handshake: no event of its connection is sure to come, so a Stop must
// end it now (webget_abort) rather than wait for one.
[[nodiscard]] bool webget_unanswered();
// Ends the current transfer without a word to the browser (a new page is
// being asked for). Its connection is aborted at its next event.
void webget_abort();
// One tcpip_event of the browser's process; state = the event data.
void webget_on_event(void* state);
// A redirect waits for this host's name (null when none waits).
[[nodiscard]] const char* webget_redirect_host();
// The name the redirect waited for is known now: connect to it. False when
// it is still unknown or no connection is free.
[[nodiscard]] bool webget_redirect_resume();

[[nodiscard]] const char* webget_mime_type();
[[nodiscard]] const char* webget_charset();
[[nodiscard]] const char* webget_bad_location();
[[nodiscard]] const char* webget_path();
[[nodiscard]] const char* webget_host();
[[nodiscard]] u16 webget_port();

// True when the text is a host name the client can ask for: 1 to 40
// letters, digits, dots and dashes.
[[nodiscard]] bool webget_host_ok(const char* host);

// The browser's callbacks.
void browser_on_connected();
void browser_on_timeout();
void browser_on_reset();
void browser_on_stopped();
void browser_on_data(const u8* data, u16 length);
void browser_on_redirect(u8 outcome);
