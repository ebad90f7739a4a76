// "Web browser": fetches HTML pages with the HTTP client (webget.h), feeds
// them to the HTML parser (html.h), which lays them out on the page
// (page.h), and lets the user follow links, send simple forms, go back
// through a ring of 40 addresses and page down. Only text/html is shown;
// any other type offers the address to a download program.
#pragma once

#include <array>

#include "apps/browser/page.h"
#include "kernel/ek.h"
#include "toolkit/program_handler.h"
#include "toolkit/vwt.h"

inline constexpr u8 BROWSER_WIDTH = 76;
inline constexpr u8 BROWSER_HEIGHT = 35;
inline constexpr u8 BROWSER_URL_MAX = 200;   // characters of an address
inline constexpr u8 BROWSER_HOST_MAX = 32;   // characters of a host name to ask for
inline constexpr u8 BROWSER_HISTORY = 40;
inline constexpr u8 BROWSER_QUERY_MAX = 200;
// Rows a Down moves the page by.
inline constexpr u8 BROWSER_DOWN_ROWS = 26;
static_assert(BROWSER_WIDTH == PAGE_WIDTH);

using browser_url_text = std::array<char, BROWSER_URL_MAX + 1>;

void browser_init(void* arg);
extern const program_descriptor browser_program;
// Its process "Web browser" and the id it runs under (EK_ID_ALL while not
// running).
extern program_instance browser_instance;

// The window, its nine standard widgets and the download dialog.
extern vwt_window browser_window;
extern vwt_button browser_back;
extern vwt_button browser_down;
extern vwt_button browser_stop;
extern vwt_button browser_go;
extern vwt_textentry browser_address;
extern vwt_label browser_page;
extern vwt_label browser_status;
extern vwt_window browser_dialog;
extern vwt_button browser_cancel;
extern vwt_button browser_download;

extern browser_url_text browser_url;  // the current address
extern std::array<browser_url_text, BROWSER_HISTORY> browser_history;
extern s8 browser_history_index;      // the next slot to write, 0 .. 39
extern browser_url_text browser_address_text;  // the address entry's buffer
extern std::array<char, BROWSER_WIDTH + 1> browser_status_text;

// Adds the nine standard widgets to the window (the page clears and adds
// them again for every page).
void browser_add_standard_widgets();
void browser_show_status(const char* text);
void browser_show_url();
void browser_open_url();
void browser_follow_link(const char* address);
void browser_push_history();
void browser_submit_form(const page_form_record* form);
void browser_quit();

// The text of a form's query parameter: letters, digits and "-._~" as they
// are, a space as "+", every other byte as "%" and two upper-case hex
// digits. Writes at most room characters and a NUL; returns the length, or
// -1 (nothing kept) when the encoding does not fit.
[[nodiscard]] int browser_encode(const char* text, std::size_t text_len, char* out, std::size_t room);
