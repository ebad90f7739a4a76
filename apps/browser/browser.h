// "Web browser": fetches HTML pages with the HTTP client (webget.h), feeds
// them to the HTML parser (html.h), which lays them out on the page
// (page.h), and shows a screen of the page's rows with the widgets of the
// items on them. The user scrolls (the page is kept, so no server is asked
// again), follows links (also to an anchor of the page), sends forms by GET
// or POST, goes back through a ring of 40 addresses, and saves a document
// the browser cannot show.
#pragma once

#include <array>

#include "apps/browser/page.h"
#include "kernel/ek.h"
#include "toolkit/program_handler.h"
#include "toolkit/vwt.h"

inline constexpr u8 BROWSER_WIDTH = 76;
inline constexpr u8 BROWSER_HEIGHT = 35;     // with PAGE_HEIGHT rows of the page
inline constexpr u8 BROWSER_CHROME = 5;      // rows of the window that are not the page
inline constexpr u8 BROWSER_MIN_ROWS = 5;    // page rows of the smallest window made
inline constexpr u8 BROWSER_URL_MAX = 200;   // characters of an address
inline constexpr u8 BROWSER_HOST_MAX = 32;   // characters of a host name to ask for
inline constexpr u8 BROWSER_HISTORY = 40;
inline constexpr u16 BROWSER_QUERY_MAX = 300;  // a form's encoded fields
// Bytes a document may send that add nothing to the page before it is
// stopped (a stream of white space would hold the browser for ever).
inline constexpr u32 BROWSER_IDLE_BYTES = 64 * 1024;
static_assert(BROWSER_WIDTH == PAGE_WIDTH && BROWSER_HEIGHT == PAGE_HEIGHT + BROWSER_CHROME);

using browser_url_text = std::array<char, BROWSER_URL_MAX + 1>;

void browser_init(void* arg);
extern const program_descriptor browser_program;
// Its process "Web browser" and the id it runs under (EK_ID_ALL while not
// running).
extern program_instance browser_instance;

// The window, its standard widgets and the download dialog.
extern vwt_window browser_window;
extern vwt_button browser_back;
extern vwt_button browser_down;
extern vwt_button browser_stop;
extern vwt_button browser_go;
extern vwt_textentry browser_address;
extern vwt_label browser_status;
extern vwt_window browser_dialog;
extern vwt_button browser_cancel;
extern vwt_button browser_download;

extern browser_url_text browser_url;  // the current address
extern std::array<browser_url_text, BROWSER_HISTORY> browser_history;
extern s8 browser_history_index;      // the next slot to write, 0 .. 39
extern browser_url_text browser_address_text;  // the address entry's buffer
extern std::array<char, BROWSER_WIDTH + 1> browser_status_text;

// The screen: page rows shown (fits the terminal) and the kept row at its top.
[[nodiscard]] u8 browser_view_rows();
[[nodiscard]] u16 browser_view_top();

void browser_show_status(const char* text);
void browser_show_url();
void browser_open_url();
void browser_follow_link(const char* address);
void browser_push_history();
// Sends the form of the page item that was activated (a button or field).
void browser_submit_form(u16 item);
void browser_quit();

// An address as Enter on a link with it would fetch it, relative to the
// current one: "http://host/path...". Another scheme's address is copied
// as it is; the return is then its scheme ("https", "mailto"), else empty.
[[nodiscard]] std::string_view browser_resolve(const char* address, browser_url_text& out);

// The text of a form's query parameter: letters, digits and "-._~" as they
// are, a space as "+", every other byte as "%" and two upper-case hex
// digits. Writes at most room characters and a NUL; returns the length, or
// -1 (nothing kept) when the encoding does not fit.
[[nodiscard]] int browser_encode(const char* text, std::size_t text_len, char* out, std::size_t room);
