// The contents of the web server's stored files, built at compile time.
//
// Every text uses a line feed alone as line end and is followed by one zero
// byte, which the stored length counts: the server sends that byte as the
// last byte of the body, and a script page carries the zero byte of each
// file it includes. The front page and the page start link the project's
// home pages from kernel/config.h, so their lengths follow those addresses.
//
// The script pages' "%!" lines are read by the server: "%!: NAME" includes
// a stored file, "%! SCRIPT ARGS" runs a status script (webscript.cpp).
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "kernel/config.h"
#include "kernel/types.h"

// Bytes of the parts put together, and the terminating zero byte.
constexpr std::size_t webfs_joined_size(std::span<const std::string_view> parts) {
  std::size_t n = 1;
  for (std::string_view p : parts) n += p.size();
  return n;
}

template <std::size_t N>
constexpr std::array<u8, N> webfs_join(std::span<const std::string_view> parts) {
  std::array<u8, N> out{};
  std::size_t at = 0;
  for (std::string_view p : parts) {
    for (char ch : p) out[at++] = static_cast<u8>(ch);
  }
  out[at] = 0;
  return out;
}

// A text whose contents cannot hold a zero byte of their own: the one that
// ends it must be the only one, or a reader of the page would stop early.
template <std::size_t N>
constexpr bool webfs_ends_once(const std::array<u8, N>& text) {
  for (std::size_t i = 0; i + 1 < N; ++i) {
    if (text[i] == 0) return false;
  }
  return text[N - 1] == 0;
}

inline constexpr std::string_view webfs_home_url = VELMORA_HOME_URL;
inline constexpr std::string_view webfs_webserver_url = VELMORA_WEBSERVER_URL;

// ---------------------------------------------------------------------------
// Script pages. Each starts with the page start and ends with the page end,
// both included; its table rows come from a status script.

inline constexpr std::string_view webfs_tcp_shtml_parts[] = {
    "%!: /header.html\n"
    "<h1>Current connections</h1><br><table width=\"100%\">\n"
    "<tr><th>Local</th><th>Remote</th><th>State</th><th>Retransmissions</th><th>Timer</th><th>Flags</th></tr>\n"
    "%! tcp-connections\n"
    "%!: /footer.html"};

inline constexpr std::string_view webfs_processes_shtml_parts[] = {
    "%!: /header.html\n"
    "<h1>System processes</h1><br><table width=\"100%\">\n"
    "<tr><th>ID</th><th>Name</th><th>Priority</th><th>Poll handler</th><th>Event handler</th><th>Procstate</th></tr>\n"
    "%! processes\n"
    "%!: /footer.html"};

// Every row counts the file it links to.
inline constexpr std::string_view webfs_files_shtml_parts[] = {
    "%!: /header.html\n"
    " <h1>File statistics</h1><br><table width=\"100%\">\n"
    " <tr><td><a href=\"/index.html\">/index.html</a></td>\n"
    " <td>%! file-stats /index.html\n"
    "</td></tr>\n"
    "<tr><td><a href=\"/files.shtml\">/files.shtml</a></td>\n"
    "<td>%! file-stats /files.shtml\n"
    "</td></tr>\n"
    "<tr><td><a href=\"/tcp.shtml\">/tcp.shtml</a></td>\n"
    "<td>%! file-stats /tcp.shtml\n"
    "</td></tr>\n"
    "<tr><td><a href=\"/processes.shtml\">/processes.shtml</a></td>\n"
    "<td>%! file-stats /processes.shtml\n"
    "</td></tr>\n"
    "<tr><td><a href=\"/style.css\">/style.css</a></td>\n"
    "<td>%! file-stats /style.css\n"
    "</td></tr>\n"
    "<tr><td><a href=\"/404.html\">/404.html</a></td>\n"
    "<td>%! file-stats /404.html\n"
    "</td></tr>\n"
    "<tr><td><a href=\"/img/screenshot.png\">/img/screenshot.png</a></td>\n"
    "<td>%! file-stats /img/screenshot.png\n"
    "</td></tr></table>\n"
    "%!: /footer.html"};

// ---------------------------------------------------------------------------
// Plain pages.

// Closes what the page start opened last: the body and the document (the
// content block is left to the browser, as it always was).
inline constexpr std::string_view webfs_footer_html_parts[] = {"  </body>\n</html>"};

// The page start up to the title, and from the title on: the front page
// repeats it with a title of its own.
inline constexpr std::string_view webfs_page_start_head =
    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\"\n"
    "  \"http://www.w3.org/TR/html4/loose.dtd\">\n"
    "<html>\n"
    "  <head>\n"
    "    <title>";
inline constexpr std::string_view webfs_page_start_menu =
    "</title>\n"
    "    <link rel=\"stylesheet\" type=\"text/css\" href=\"/style.css\">\n"
    "  </head>\n"
    "  <body bgcolor=\"#fffeec\" text=\"black\">\n"
    "  <div class=\"menublock\">\n"
    "  <div class=\"menu\">\n"
    "  <p class=\"border-title\">Menu</p>\n"
    "  <p class=\"menu\">\n"
    "    <a href=\"/\">Front page</a><br>\n"
    "    <a href=\"files.shtml\">File statistics</a><br>\n"
    "    <a href=\"tcp.shtml\">Network connections</a><br>\n"
    "    <a href=\"processes.shtml\">System processes</a><br>\n"
    "  </p>\n"
    "  </div>\n"
    "  </div>\n"
    "\n"
    "  <div class=\"contentblock\">\n"
    "  <p class=\"border-title\">\n"
    "  Welcome to the <a href=\"";
inline constexpr std::string_view webfs_page_start_tail =
    "\">Velmora</a> web server!\n"
    "  </p>\n"
    "\n";

// Left open: the content block and the body, which the page that includes
// this continues and the page end closes.
inline constexpr std::string_view webfs_header_html_parts[] = {
    webfs_page_start_head, "Welcome to the Velmora-demo server!", webfs_page_start_menu,
    webfs_home_url,        webfs_page_start_tail};

inline constexpr std::string_view webfs_index_html_parts[] = {
    webfs_page_start_head,
    "Welcome to the Velmora web server!",
    webfs_page_start_menu,
    webfs_home_url,
    webfs_page_start_tail,
    "  <p class=\"intro\">\n"
    "  These web pages are served by a small\n"
    "  <a href=\"",
    webfs_webserver_url,
    "\">web server</a>\n"
    "  running under the <a href=\"",
    webfs_home_url,
    "\">Velmora operating system</a>,\n"
    "  which comes with its own TCP/IP stack.\n"
    "  </p>\n"
    "  </div>\n"
    "  </body>\n"
    "</html>\n"};

inline constexpr std::string_view webfs_404_html_parts[] = {
    "<html>\n"
    "  <body bgcolor=\"white\">\n"
    "    <center>\n"
    "      <h1>404 - file not found</h1>\n"
    "      <h3>Go <a href=\"/\">here</a> instead.</h3>\n"
    "    </center>\n"
    "  </body>\n"
    "</html>"};

// The server answers GET only, so the form's post is refused: nothing can
// be uploaded.
inline constexpr std::string_view webfs_upload_html_parts[] = {
    "<html>\n"
    "<body>\n"
    "<form action=\"upload.html\" enctype=\"multipart/form-data\" method=\"post\">\n"
    "<input name=\"userfile\" type=\"file\" size=\"50\" />\n"
    "<input value=\"Upload\" type=\"submit\" />\n"
    "</form>\n"
    "</body>\n"
    "</html>"};

// The style sheet of every page. The front page's screenshot is the intro
// paragraph's background, so the page text stays as it is.
inline constexpr std::string_view webfs_style_css_parts[] = {
    R"css(/* Velmora web server */

body {
  background-color: #fffeec;
  color: black;
  font-family: arial, helvetica, sans-serif;
  font-size: 10pt;
  margin: 16px;
}

h1 {
  font-family: arial, helvetica, sans-serif;
  font-size: 14pt;
  font-weight: bold;
  margin: 8px 10px 4px 10px;
}

p {
  font-family: arial, helvetica, sans-serif;
  font-size: 10pt;
  line-height: 1.4;
  margin: 6px 10px;
}

a { color: #7a5200; }
a:hover { color: #b07800; }

.wrap { clear: both; }

.menublock {
  float: left;
  width: 15%;
  margin: 0 16px 16px 0;
  background-color: #fffcd2;
  border: 1px solid black;
}

p.menu { line-height: 1.9; }

.contentblock {
  float: left;
  width: 50%;
  margin: 0 0 16px 0;
  padding-bottom: 8px;
  background-color: white;
  border: 1px dotted black;
}

.newsblock {
  float: left;
  width: 25%;
  margin: 0 0 16px 16px;
  background-color: #fffcd2;
  border: 1px solid black;
}

.printable { font-size: 10pt; }

p.border-title {
  margin: 0 0 6px 0;
  padding: 4px;
  text-align: center;
  font-size: 14pt;
  background-color: #fffcba;
  border-bottom: 1px solid black;
}

/* The screenshot (384 x 271) below the front page's text. */
p.intro {
  font-size: 11pt;
  padding-bottom: 287px;
  background: url(/img/screenshot.png) no-repeat center bottom;
}

table { border-collapse: collapse; margin: 0 10px 10px 10px; width: calc(100% - 20px); }
th { background-color: #fffcba; font-size: 9pt; padding: 3px 4px; border-bottom: 1px solid black; }
td { font-size: 9pt; padding: 2px 4px; font-family: "courier new", courier, monospace; white-space: pre; }
tr:nth-child(even) td { background-color: #fffeec; }

p.clink { font-size: 9pt; text-align: right; }
p.clink9 { font-size: 9pt; }
p.related { font-size: 7pt; font-style: italic; }
p.mailaddr { font-size: 9pt; font-style: italic; }
p.right { text-align: right; }

img.right { float: right; margin: 0 0 8px 12px; border: 1px solid black; }
img.left { float: left; margin: 0 12px 8px 0; border: 1px solid black; }

div.rfig { float: right; margin: 0 0 8px 12px; }
p.fig { font-size: 7pt; text-align: center; }
p.rfig { font-size: 7pt; text-align: right; }
p.lfig { font-size: 7pt; text-align: left; }

pre.example {
  font-size: 9pt;
  margin: 6px 10px;
  padding: 6px;
  background-color: #fffeec;
  border: 1px dotted black;
}
)css"};

// ---------------------------------------------------------------------------
// The texts, each with its zero byte. The two with home-page links grow and
// shrink with the addresses in kernel/config.h.

#define WEBFS_PAGE(name) \
  inline constexpr auto name = webfs_join<webfs_joined_size(name##_parts)>(name##_parts)

WEBFS_PAGE(webfs_tcp_shtml);
WEBFS_PAGE(webfs_processes_shtml);
WEBFS_PAGE(webfs_files_shtml);
WEBFS_PAGE(webfs_footer_html);
WEBFS_PAGE(webfs_index_html);
WEBFS_PAGE(webfs_header_html);
WEBFS_PAGE(webfs_style_css);
WEBFS_PAGE(webfs_404_html);
WEBFS_PAGE(webfs_upload_html);

#undef WEBFS_PAGE

static_assert(webfs_tcp_shtml.size() == 211);
static_assert(webfs_processes_shtml.size() == 209);
static_assert(webfs_files_shtml.size() == 768);
static_assert(webfs_footer_html.size() == 18);
static_assert(webfs_404_html.size() == 161);
static_assert(webfs_upload_html.size() == 197);

// With home-page addresses of the usual form (the web server page is the
// home page and "webserver.html") and a 33-character home page, the page
// start is 756 characters and the front page 1059.
inline constexpr std::size_t webfs_reference_home_len = 33;
inline constexpr std::size_t webfs_reference_webserver_len = webfs_reference_home_len + 14;
static_assert(webfs_header_html.size() == 756 + 1 - webfs_reference_home_len + webfs_home_url.size());
static_assert(webfs_index_html.size() == 1059 + 1 - 2 * webfs_reference_home_len - webfs_reference_webserver_len +
                                            2 * webfs_home_url.size() + webfs_webserver_url.size());

static_assert(webfs_ends_once(webfs_tcp_shtml) && webfs_ends_once(webfs_processes_shtml) &&
              webfs_ends_once(webfs_files_shtml) && webfs_ends_once(webfs_footer_html) &&
              webfs_ends_once(webfs_index_html) && webfs_ends_once(webfs_header_html) &&
              webfs_ends_once(webfs_style_css) && webfs_ends_once(webfs_404_html) &&
              webfs_ends_once(webfs_upload_html));
