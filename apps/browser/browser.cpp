// The browser window and its program. Everything runs in the browser's
// process: toolkit events, the resolver's broadcast and every TCP/IP event
// of the HTTP client's connection.
//
// Map:
//   browser_layout      the window's widgets: its controls, a label for each
//                       page row on the screen, the widgets of the page's
//                       items on those rows (the page owns them all)
//   browser_scroll_*    moving the screen over the kept page; a document
//                       longer than the page keeps is fetched again from
//                       the row wanted
//   browser_resolve     a link's address made absolute
//   browser_open_url    a fetch of the current address
//   browser_submit_form a form's fields, by GET or POST
//   browser_save_*      "Download": the document saved
//   browser_on_*        the HTTP client's callbacks
#include "apps/browser/browser.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "apps/browser/browser_save.h"
#include "apps/browser/html.h"
#include "apps/browser/webget.h"
#include "kernel/text.h"
#include "kernel/utf8.h"
#include "net/tcpip.h"
#include "netsvc/addr.h"
#include "netsvc/dns.h"

namespace {

// Declared ahead because browser_instance's process record below names the handler, while its body
// needs the widgets and helpers defined after that.
void browser_event(u8 ev, ek_data data);

vwt_icon browser_icon = vwt_icon_record("Web browser", "www()  ()");
vwt_separator browser_rule_top = vwt_separator_record(0, 2, BROWSER_WIDTH);
vwt_separator browser_rule_bottom = vwt_separator_record(0, PAGE_TOP + PAGE_HEIGHT, BROWSER_WIDTH);
vwt_label browser_dialog_line1 = vwt_label_record(1, 1, 34, 1, "This web page cannot be displayed.");
vwt_label browser_dialog_line2 = vwt_label_record(1, 3, 35, 1, "Would you like to download instead?");

constexpr std::string_view BROWSER_SCHEME = "http://";
constexpr u8 BROWSER_SCHEME_LEN = 7;

// All four texts have the same length and differ only in where the gap between the dots sits, so
// showing them in turn moves the dots in place.
constexpr std::array<const char*, 4> BROWSER_RECEIVING = {
    "Receiving web page ...", "Receiving web page. ..", "Receiving web page.. .", "Receiving web page... "};
// Index of the progress text shown last. browser_on_data advances it before use, so the first
// piece after a start shows entry 1.
u8 browser_receiving;

// The host name the browser asked the resolver for; empty when none.
std::array<char, BROWSER_HOST_MAX + 1> browser_awaited;
// Host of the current address, parsed for each fetch.
std::array<char, BROWSER_HOST_MAX + 1> browser_host;
std::array<char, BROWSER_QUERY_MAX + 1> browser_query;
// The body of the next fetch, a form sent by POST; empty for a GET.
std::array<char, BROWSER_QUERY_MAX + 1> browser_body;
u16 browser_body_len;
// The place in the document to show once it is in ("#name" without "#").
std::array<char, BROWSER_URL_MAX + 1> browser_fragment;
// The screen: rows of the page shown, and the kept row at its top.
u8 browser_rows = PAGE_HEIGHT;
u16 browser_top;
// Where the screen goes once a document fetched again for scrolling is in.
u16 browser_top_after;
std::array<vwt_label, PAGE_HEIGHT> browser_row_labels;
std::array<char, PAGE_TITLE_MAX + 16> browser_title;
// The page widget that last had the focus (Space toggles a check box the
// toolkit has already taken the focus from).
u16 browser_selected = PAGE_NONE;
// The document's end was shown: the client's stop that follows says no more.
bool browser_told;
// Bytes of the document since the page last grew.
u32 browser_idle_bytes;
u32 browser_page_mark;

// At most size - 1 bytes of src and a terminator (src may overlap dst).
void browser_copy(char* dst, std::string_view src, std::size_t size) { (void)text_copy(std::span<char>(dst, size), src); }

void browser_focus(vwt_widget* w) {
  browser_window.focused = w;
  vwt_widget_redraw(w);
}

// Reads "[:port]" at the start of rest; false for a port that is not a
// number from 1 to 65535. No port is 80.
bool browser_parse_port(std::string_view& rest, u16* port) {
  *port = 80;
  // Without a colon rest stays as it is, so the caller still finds the path in it.
  if (rest.empty() || rest[0] != ':') return true;
  rest.remove_prefix(1);
  u32 value = 0;
  std::size_t n = 0;
  // Six digits make at most 999999, which cannot overflow value yet is enough to notice a port
  // above 65535.
  while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9' && n < 6) {
    value = value * 10 + static_cast<u32>(rest[n] - '0');
    ++n;
  }
  rest.remove_prefix(n);
  // A colon without digits still means port 80 when the address ends there or a path follows:
  // ":/a" is accepted, ":x" is refused.
  if (n == 0) return rest.empty() || rest[0] == '/';
  // The range is checked before the cast below, which would otherwise cut 65616 down to port 80.
  if (value == 0 || value > 0xffff) return false;
  *port = static_cast<u16>(value);
  return true;
}

}  // namespace

vwt_window browser_window;
vwt_button browser_back = vwt_button_record(0, 0, "Back");
vwt_button browser_down = vwt_button_record(10, 0, "Down");
vwt_button browser_stop = vwt_button_record(60, 0, "Stop");
vwt_button browser_go = vwt_button_record(72, 0, "Go");
browser_url_text browser_address_text;
vwt_textentry browser_address =
    vwt_textentry_record(0, 1, 74, 1, browser_address_text.data(), BROWSER_URL_MAX);
std::array<char, BROWSER_WIDTH + 1> browser_status_text;
vwt_label browser_status = vwt_label_record(0, PAGE_TOP + PAGE_HEIGHT + 1, BROWSER_WIDTH, 1, browser_status_text.data());
vwt_window browser_dialog;
vwt_button browser_cancel = vwt_button_record(1, 5, "Cancel");
vwt_button browser_download = vwt_button_record(11, 5, "Download");

browser_url_text browser_url;
// A ring of addresses. Slots not yet written are empty strings, and browser_open_url starts
// nothing for those.
std::array<browser_url_text, BROWSER_HISTORY> browser_history;
s8 browser_history_index;

namespace {

// A fresh browser: no history, no address, an empty page, and the parser
// and the client as they start. Also every time the window opens: a fetch
// of an earlier run must leave nothing behind.
void browser_reset() {
  webget_abort();
  browser_history = {};
  browser_history_index = 0;
  browser_url = {};
  browser_address_text = {};
  browser_status_text = {};
  browser_fragment[0] = '\0';
  browser_body_len = 0;
  html_parser_state = {};
  webget_state = {};
  page_state.lines_to_skip = 0;
  page_reset();
  page_state.loading = 0;
  browser_top = 0;
  browser_top_after = 0;
  browser_selected = PAGE_NONE;
}

u8 browser_entry_keys(u8 key, vwt_textentry* e);
u8 browser_menu_keys(u8 key, vwt_textentry* e);
u8 browser_secret_keys(u8 key, vwt_textentry* e);

// The standard widgets, then a label for every page row on the screen and
// the widgets of the items on them. The focus stays where it was when that
// widget is still in the window.
void browser_layout() {
  vwt_widget* focus = browser_window.focused;
  vwt_window_clear(&browser_window);
  vwt_add_widget(&browser_window, &browser_back);
  vwt_add_widget(&browser_window, &browser_down);
  vwt_add_widget(&browser_window, &browser_stop);
  vwt_add_widget(&browser_window, &browser_go);
  vwt_add_widget(&browser_window, &browser_address);
  vwt_add_widget(&browser_window, &browser_rule_top);
  browser_rule_bottom.head.y = static_cast<u8>(PAGE_TOP + browser_rows);
  browser_status.head.y = static_cast<u8>(PAGE_TOP + browser_rows + 1);
  vwt_add_widget(&browser_window, &browser_rule_bottom);
  vwt_add_widget(&browser_window, &browser_status);
  const u16 count = page_row_count();
  for (u8 r = 0; r < browser_rows; ++r) {
    const u16 row = static_cast<u16>(browser_top + r);
    browser_row_labels[r] =
        vwt_label_record(0, static_cast<u8>(PAGE_TOP + r), PAGE_WIDTH, 1, row < count ? page_row_text(row) : "",
                         PAGE_ROW_BYTES);
    vwt_add_widget(&browser_window, &browser_row_labels[r]);
  }
  bool kept = focus != nullptr && (focus == &browser_back.head || focus == &browser_down.head ||
                                   focus == &browser_stop.head || focus == &browser_go.head ||
                                   focus == &browser_address.head);
  for (u16 i = 0; i < page_state.item_count; ++i) {
    page_item& it = page_state.items[i];
    if (it.row == PAGE_NONE || it.row < browser_top || it.row >= browser_top + browser_rows) continue;
    it.widget.head.y = static_cast<u8>(PAGE_TOP + it.row - browser_top);
    if (it.kind == PAGE_FIELD) it.widget.entry.input_handler = browser_entry_keys;
    if (it.kind == PAGE_SELECT) it.widget.entry.input_handler = browser_menu_keys;
    if (it.kind == PAGE_PASSWORD) it.widget.entry.input_handler = browser_secret_keys;
    vwt_add_widget(&browser_window, &it.widget.head);
    kept = kept || focus == &it.widget.head;
  }
  browser_window.focused = kept ? focus : nullptr;
}

void browser_redraw() {
  browser_layout();
  vwt_window_redraw(&browser_window);
}

// ---------------------------------------------------------------------------
// Where the page stands.

void browser_show_position() {
  const u16 rows = page_row_count();
  if (rows <= browser_rows && page_state.lines_to_skip == 0 && page_state.full == 0) {
    browser_show_status("Done.");
    return;
  }
  // Screens count from the document's top, also when the page keeps it
  // from a later row; one that starts between two others (End, a page
  // fetched again) counts as the one it ends.
  const u32 skip = page_state.lines_to_skip;
  const u32 screen = (skip + browser_top + browser_rows - 1u) / browser_rows + 1;
  const u32 screens = (skip + rows + browser_rows - 1u) / browser_rows;
  const bool end = page_state.full == 0 && browser_top + browser_rows >= rows;
  char text[BROWSER_WIDTH + 1];
  char* p = text;
  const auto put_number = [&](u32 v) {
    char d[10];
    int n = 0;
    do {
      d[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0 && n < 10);
    while (n > 0) *p++ = d[--n];
  };
  const auto put = [&](std::string_view s) {
    std::memcpy(p, s.data(), s.size());
    p += s.size();
  };
  put("Screen ");
  put_number(screen);
  put(" of ");
  put_number(screens);
  put(page_state.full != 0 ? "+, more below" : end ? ", end of page" : ", more below");
  *p = '\0';
  browser_show_status(text);
}

// A document fetched again from row skip, shown from kept row top then.
void browser_refetch(u16 skip, u16 top) {
  page_state.lines_to_skip = skip;
  browser_top_after = top;
  browser_body_len = 0;
  browser_open_url();
}

// The screen from kept row top on; the last screen may be short, so that
// every step moves by the rows shown.
void browser_scroll_to(u16 top) {
  const u16 rows = page_row_count();
  browser_top = std::min<u16>(top, rows > 0 ? static_cast<u16>(rows - 1) : 0);
  browser_redraw();
  if (page_state.loading == 0) browser_show_position();
}

void browser_scroll_down() {
  const u16 rows = page_row_count();
  if (browser_top + browser_rows < rows) {
    browser_scroll_to(static_cast<u16>(browser_top + browser_rows));
  } else if (page_state.full != 0 && page_state.loading == 0) {
    // The rest of the document from the first row the page did not keep.
    browser_refetch(static_cast<u16>(page_state.lines_to_skip + rows), 0);
  } else if (page_state.loading == 0) {
    browser_show_position();
  }
}

void browser_scroll_up() {
  if (browser_top >= browser_rows) {
    browser_scroll_to(static_cast<u16>(browser_top - browser_rows));
  } else if (browser_top > 0) {
    browser_scroll_to(0);
  } else if (page_state.lines_to_skip > 0 && page_state.loading == 0) {
    const u16 want = page_state.lines_to_skip > browser_rows ? page_state.lines_to_skip - browser_rows : 0;
    const u16 skip = want > PAGE_ROWS / 2 ? static_cast<u16>(want - PAGE_ROWS / 2) : 0;
    browser_refetch(skip, static_cast<u16>(want - skip));
  }
}

void browser_scroll_home() {
  if (page_state.lines_to_skip > 0 && page_state.loading == 0) {
    browser_refetch(0, 0);
  } else {
    browser_scroll_to(0);
  }
}

void browser_scroll_end() {
  const u16 rows = page_row_count();
  browser_scroll_to(rows > browser_rows ? static_cast<u16>(rows - browser_rows) : 0);
}

// A fresh address: the entry emptied and given the focus.
void browser_fresh_address() {
  vwt_textentry_clear(&browser_address);
  browser_address.state = VWT_TEXTENTRY_EDITING;
  browser_focus(&browser_address.head);
}

// The screen keys, in an entry too; true when the key was one.
bool browser_scroll_key(u8 key) {
  switch (key) {
    case VWT_KEY_DOWN:
    case VWT_KEY_PGDN:
      browser_scroll_down();
      return true;
    case VWT_KEY_UP:
    case VWT_KEY_PGUP:
      browser_scroll_up();
      return true;
    case 12:  // Ctrl+L
      browser_fresh_address();
      return true;
    default:
      return false;
  }
}

// A screen key typed into an entry. Entries' handlers run in the
// toolkit's process: the key is handed to the browser's own, so that a
// fetch it starts (a page past the kept rows) is the browser's connection.
bool browser_entry_scroll(u8 key) {
  if (key != VWT_KEY_DOWN && key != VWT_KEY_UP && key != VWT_KEY_PGDN && key != VWT_KEY_PGUP && key != 12) {
    return false;
  }
  ek_deliver_now(browser_instance.pid, VWT_EV_KEYPRESS, vwt_key_data(key));
  return true;
}

u8 browser_entry_keys(u8 key, vwt_textentry*) { return browser_entry_scroll(key) ? 1 : 0; }

// A menu's entry: the cursor keys (and Space) choose the option; it takes
// no text.
u8 browser_menu_keys(u8 key, vwt_textentry* e) {
  if (key == VWT_KEY_TAB || key == VWT_KEY_FOCUS_PREV) return 0;
  const u16 i = page_item_of(e);
  if (i == PAGE_NONE) return 1;
  page_item& it = page_state.items[i];
  if (key == VWT_KEY_DOWN || key == VWT_KEY_RIGHT || key == ' ') {
    it.chosen = static_cast<u8>((it.chosen + 1) % std::max<u8>(it.option_count, 1));
  } else if (key == VWT_KEY_UP || key == VWT_KEY_LEFT) {
    it.chosen = static_cast<u8>(it.chosen == 0 ? it.option_count - 1 : it.chosen - 1);
  } else if (key == VWT_KEY_ENTER) {
    e->state = VWT_TEXTENTRY_IDLE;
    return 1;
  } else {
    return 1;
  }
  page_show_state(it);
  return 1;
}

// A password field shows "*" for each character. Every key it edits with
// goes to a twin entry over what was typed first; the field then shows as
// many "*" with the twin's cursor. Tab, Enter and the backward key stay the
// toolkit's (they move the focus or send the form).
vwt_textentry browser_secret_twin;

u8 browser_secret_keys(u8 key, vwt_textentry* e) {
  if (key == VWT_KEY_TAB || key == VWT_KEY_ENTER || key == VWT_KEY_FOCUS_PREV) return 0;
  if (browser_entry_scroll(key)) return 1;
  const u16 i = page_item_of(e);
  if (i == PAGE_NONE) return 1;
  char* secret = page_secret(page_state.items[i]);
  browser_secret_twin = vwt_textentry_record(0, 0, e->head.width, 1, secret, PAGE_FIELD_MAX);
  browser_secret_twin.xpos = e->xpos;
  vwt_textentry_input(key, &browser_secret_twin);
  const std::size_t n = std::strlen(secret);
  std::memset(e->text, 0, PAGE_FIELD_MAX + 1u);
  std::memset(e->text, '*', n);
  e->xpos = browser_secret_twin.xpos;
  return 1;
}

// ---------------------------------------------------------------------------
// Addresses.

// The scheme of an address ("https" of "https://x"), or empty.
std::string_view browser_scheme(std::string_view a) {
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char c = a[i];
    if (c == ':') return i > 0 ? a.substr(0, i) : std::string_view();
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (i > 0 && ((c >= '0' && c <= '9') ||
                                                                                    c == '+' || c == '-' || c == '.'));
    if (!ok) return {};
  }
  return {};
}

bool browser_is_http(std::string_view scheme) {
  return scheme.size() == 4 && (scheme[0] | 0x20) == 'h' && (scheme[1] | 0x20) == 't' && (scheme[2] | 0x20) == 't' &&
         (scheme[3] | 0x20) == 'p';
}

// The current address without its fragment.
std::string_view browser_document(std::string_view url) { return url.substr(0, std::min(url.find('#'), url.size())); }

}  // namespace

std::string_view browser_resolve(const char* address, browser_url_text& out) {
  std::string_view a(address != nullptr ? address : "");
  while (!a.empty() && a.front() == ' ') a.remove_prefix(1);
  while (!a.empty() && a.back() == ' ') a.remove_suffix(1);
  const std::string_view url = browser_document(browser_url.data());
  const std::string_view scheme = browser_scheme(a);
  std::size_t keep = 0;
  if (!scheme.empty()) {
    if (!browser_is_http(scheme)) {
      browser_copy(out.data(), a, out.size());
      return scheme;
    }
    a.remove_prefix(scheme.size() + 1);
    if (a.substr(0, 2) == "//") a.remove_prefix(2);
    browser_copy(out.data(), BROWSER_SCHEME, out.size());
    keep = BROWSER_SCHEME_LEN;
  } else if (a.substr(0, 2) == "//") {
    a.remove_prefix(2);
    browser_copy(out.data(), BROWSER_SCHEME, out.size());
    keep = BROWSER_SCHEME_LEN;
  } else {
    const std::size_t path = url.size() > BROWSER_SCHEME_LEN ? url.find('/', BROWSER_SCHEME_LEN) : std::string_view::npos;
    const std::size_t origin = path == std::string_view::npos ? url.size() : path;
    if (!a.empty() && a[0] == '/') {
      keep = origin;
    } else if (!a.empty() && (a[0] == '#' || a[0] == '?')) {
      keep = a[0] == '#' ? url.size() : std::min(url.find('?'), url.size());
    } else {
      const std::string_view dir = url.substr(0, std::min(url.find('?'), url.size()));
      const std::size_t slash = dir.rfind('/');
      keep = slash == std::string_view::npos || slash < origin ? origin : slash + 1;
    }
    browser_copy(out.data(), url.substr(0, keep), out.size());
    if (keep == origin && (a.empty() || a[0] != '/') && keep < BROWSER_URL_MAX && (a.empty() || a[0] != '#') &&
        (a.empty() || a[0] != '?')) {
      out[keep++] = '/';
      out[keep] = '\0';
    }
  }
  keep = std::min<std::size_t>(keep, BROWSER_URL_MAX);
  browser_copy(out.data() + keep, a, out.size() - keep);
  return {};
}

void browser_show_status(const char* text) {
  // Status texts are cut to the line's cells, between characters.
  std::string_view t(text != nullptr ? text : "");
  std::size_t i = 0;
  std::size_t cells = 0;
  while (i < t.size()) {
    std::size_t len = 0;
    const int w = utf8_width(utf8_decode(std::span<const char>(t.data() + i, t.size() - i), len));
    const std::size_t c = w < 0 ? 1 : static_cast<std::size_t>(w);
    if (cells + c > BROWSER_WIDTH || i + len > BROWSER_WIDTH) break;
    cells += c;
    i += len;
  }
  browser_copy(browser_status_text.data(), t.substr(0, i), browser_status_text.size());
  vwt_widget_redraw(&browser_status);
}

void browser_show_url() {
  browser_copy(browser_address_text.data(), browser_url.data(), browser_address_text.size());
  std::memcpy(browser_address_text.data(), BROWSER_SCHEME.data(), BROWSER_SCHEME_LEN);
  browser_address.xpos = 0;
  vwt_widget_redraw(&browser_address);
}

void browser_open_url() {
  webget_abort();
  browser_awaited[0] = '\0';
  browser_told = false;
  // The old page goes at once: a fetch that ends before its page arrives
  // (a name not found) would otherwise leave it without its links.
  if (!browser_save_active()) {
    page_reset();
    page_state.loading = 0;
    browser_top = 0;
    browser_redraw();
  }
  std::size_t len = std::strlen(browser_url.data());
  while (len > 1 && browser_url[len - 1] == ' ') browser_url[--len] = '\0';
  if (len < 2) return;
  if (std::string_view(browser_url.data()).substr(0, BROWSER_SCHEME_LEN) != BROWSER_SCHEME) {
    browser_url_text old = browser_url;
    browser_copy(browser_url.data() + BROWSER_SCHEME_LEN, old.data(), browser_url.size() - BROWSER_SCHEME_LEN);
    std::memcpy(browser_url.data(), BROWSER_SCHEME.data(), BROWSER_SCHEME_LEN);
  }
  std::string_view rest = browser_document(browser_url.data()).substr(BROWSER_SCHEME_LEN);
  const std::size_t host_end = std::min(rest.find_first_of("/ :?#"), rest.size());
  const std::string_view host = rest.substr(0, host_end);
  rest.remove_prefix(host_end);
  // A name longer than the resolver keeps is refused rather than cut: a cut
  // name is another host.
  u16 port = 80;
  if (host.size() > BROWSER_HOST_MAX || !browser_parse_port(rest, &port)) {
    browser_show_status("Host not found.");
    return;
  }
  browser_copy(browser_host.data(), host, browser_host.size());
  if (!webget_host_ok(browser_host.data())) {
    browser_show_status("Host not found.");
    return;
  }
  browser_url_text path{};
  path[0] = '/';
  browser_copy(path.data() + (rest.empty() || rest[0] != '/' ? 1 : 0), rest, path.size() - 1);
  ip_addr addr{};
  if (!addr_parse(browser_host.data(), &addr) && dns_lookup(browser_host.data()) == nullptr) {
    dns_query(browser_host.data());
    browser_awaited = browser_host;
    browser_show_status("Resolving host...");
    return;
  }
  const std::string_view body(browser_body.data(), browser_body_len);
  if (!webget_start(browser_host.data(), port, path.data(), body, browser_body_len > 0)) {
    browser_show_status("Out of memory error.");
  } else {
    browser_show_status("Connecting...");
  }
  vwt_window_redraw(&browser_window);
}

namespace {

// Shows the page from the row that holds the anchor; false when the page
// has none of that name.
bool browser_jump(std::string_view name) {
  const u16 row = page_anchor_row(name);
  if (row == PAGE_NONE) return false;
  browser_top = row;
  browser_redraw();
  browser_show_position();
  return true;
}

void browser_set_fragment(std::string_view url) {
  const std::size_t hash = url.find('#');
  browser_copy(browser_fragment.data(), hash == std::string_view::npos ? std::string_view() : url.substr(hash + 1),
               browser_fragment.size());
}

}  // namespace

void browser_follow_link(const char* address) {
  browser_url_text next{};
  const std::string_view scheme = browser_resolve(address, next);
  if (!scheme.empty()) {
    char text[BROWSER_WIDTH + 1];
    browser_copy(text, "Not supported: ", sizeof text);
    browser_copy(text + 15, scheme, sizeof text - 15);
    browser_show_status(text);
    return;
  }
  const std::string_view target(next.data());
  const bool same = browser_document(target) == browser_document(browser_url.data()) && browser_url[0] != '\0';
  browser_set_fragment(target);
  browser_body_len = 0;
  if (same && target.find('#') != std::string_view::npos && page_state.loading == 0 && browser_fragment[0] != '\0') {
    // A place on the page shown: no fetch.
    browser_url = next;
    browser_show_url();
    browser_fragment[0] = '\0';
    if (!browser_jump(std::string_view(next.data()).substr(target.find('#') + 1))) {
      browser_show_status("No such place on this page.");
    }
    return;
  }
  browser_url = next;
  page_state.lines_to_skip = 0;
  browser_top_after = 0;
  browser_show_url();
  browser_open_url();
}

// Callers run this before they change browser_url, so the ring receives the address being left.
// Before the first page both the address and the slot are empty, they compare equal, and nothing
// is stored.
void browser_push_history() {
  browser_url_text& slot = browser_history[static_cast<u8>(browser_history_index)];
  if (std::strncmp(slot.data(), browser_url.data(), BROWSER_URL_MAX) == 0) return;
  slot = browser_url;
  // After slot 39 the index returns to 0 and the oldest addresses are overwritten.
  browser_history_index = static_cast<s8>((browser_history_index + 1) % BROWSER_HISTORY);
}

int browser_encode(const char* text, std::size_t text_len, char* out, std::size_t room) {
  constexpr char hex[] = "0123456789ABCDEF";
  std::size_t n = 0;
  for (std::size_t i = 0; i < text_len && text[i] != '\0'; ++i) {
    // Unsigned, so that bytes from 0x80 up give a table index of 0 to 15 below. "&" is 0x26 and
    // becomes "%26".
    const u8 c = static_cast<u8>(text[i]);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~';
    const std::size_t need = plain || c == ' ' ? 1 : 3;
    // Checked before writing, so an escape is never split. room leaves out the terminator, so out
    // must hold room + 1 characters. After -1 out may have no terminator, and the caller has to
    // end the text at its old length.
    if (n + need > room) return -1;
    if (plain) {
      out[n++] = static_cast<char>(c);
    } else if (c == ' ') {
      out[n++] = '+';
    } else {
      out[n++] = '%';
      out[n++] = hex[c >> 4];
      out[n++] = hex[c & 15];
    }
  }
  out[n] = '\0';
  return static_cast<int>(n);
}

namespace {

// What an item sends with its form: its value, or null when it sends
// nothing (an unchecked box, a button that was not pressed).
const char* browser_field_value(page_item& it, u16 index, u16 pressed) {
  if (*page_string(it.name) == '\0') return nullptr;
  switch (it.kind) {
    case PAGE_FIELD:
      return it.widget.entry.text;
    case PAGE_PASSWORD:
      return page_secret(it);
    case PAGE_HIDDEN:
      return page_string(it.value);
    case PAGE_CHECKBOX:
    case PAGE_RADIO:
      return it.checked != 0 ? page_string(it.value) : nullptr;
    case PAGE_SELECT:
      return it.option_count > 0 ? page_string(page_state.options[it.first_option + it.chosen].value) : nullptr;
    case PAGE_SUBMIT:
      return index == pressed ? page_string(it.value) : nullptr;
    default:
      return nullptr;
  }
}

// The form's fields as "name=value&..." into the query; false when they do
// not fit (a cut query would send other values).
bool browser_query_of(u8 form, u16 pressed) {
  char* q = browser_query.data();
  std::size_t n = 0;
  q[0] = '\0';
  for (u16 i = 0; i < page_state.item_count; ++i) {
    page_item& it = page_state.items[i];
    if (it.form != form) continue;
    const char* value = browser_field_value(it, i, pressed);
    if (value == nullptr) continue;
    if (n > 0) {
      if (n + 1 > BROWSER_QUERY_MAX) return false;
      q[n++] = '&';
    }
    const char* name = page_string(it.name);
    const int name_len = browser_encode(name, std::strlen(name), q + n, BROWSER_QUERY_MAX - n);
    if (name_len < 0 || n + name_len + 1 > BROWSER_QUERY_MAX) return false;
    n += static_cast<std::size_t>(name_len);
    q[n++] = '=';
    const int value_len = browser_encode(value, std::strlen(value), q + n, BROWSER_QUERY_MAX - n);
    if (value_len < 0) return false;
    n += static_cast<std::size_t>(value_len);
  }
  q[n] = '\0';
  return true;
}

}  // namespace

void browser_submit_form(u16 item) {
  if (item >= page_state.item_count) return;
  const u8 form = page_state.items[item].form;
  if (form >= page_state.form_count) return;
  const page_form& f = page_state.forms[form];
  if (!browser_query_of(form, item)) {
    browser_show_status("The form is too long to send.");
    return;
  }
  browser_url_text action{};
  const std::string_view scheme = browser_resolve(page_string(f.action), action);
  if (!scheme.empty()) {
    browser_follow_link(page_string(f.action));
    return;
  }
  // The action's own fragment is no part of the request.
  std::string_view a = browser_document(action.data());
  if (a.empty()) a = browser_document(browser_url.data());
  browser_push_history();
  const std::size_t query_len = std::strlen(browser_query.data());
  if (f.method == PAGE_POST) {
    browser_url_text target{};
    browser_copy(target.data(), a, target.size());
    browser_url = target;
    browser_fragment[0] = '\0';
    page_state.lines_to_skip = 0;
    browser_top_after = 0;
    browser_copy(browser_body.data(), browser_query.data(), browser_body.size());
    browser_body_len = static_cast<u16>(std::min<std::size_t>(query_len, WEBGET_BODY_MAX));
    if (query_len > WEBGET_BODY_MAX) {
      browser_show_status("The form is too long to send.");
      browser_body_len = 0;
      return;
    }
    browser_show_url();
    browser_open_url();
    return;
  }
  // A GET: the fields follow the action's own query, if it has one, after "&".
  if (a.size() + 1 + query_len > BROWSER_URL_MAX) {
    browser_show_status("The form is too long to send.");
    return;
  }
  char target[BROWSER_URL_MAX + 1];
  browser_copy(target, a, sizeof target);
  std::size_t n = a.size();
  target[n++] = a.find('?') == std::string_view::npos ? '?' : '&';
  browser_copy(target + n, browser_query.data(), sizeof target - n);
  browser_follow_link(target);
}

void browser_quit() {
  webget_abort();
  browser_awaited[0] = '\0';
  page_state.loading = 0;
  browser_save_cancel();
  if (vwt_current_dialog() == &browser_dialog) vwt_dialog_close();
  vwt_window_close(&browser_window);
  program_quit(browser_instance);
}

u8 browser_view_rows() { return browser_rows; }
u16 browser_view_top() { return browser_top; }

namespace {

void browser_start() {
  browser_reset();
  // A terminal shorter than the window: fewer page rows, so the controls
  // and the status line stay on the screen (a frame above and below, and
  // the menu bar).
  const int room = vwt_screen_height() - 3 - BROWSER_CHROME;
  browser_rows = static_cast<u8>(std::clamp<int>(room, BROWSER_MIN_ROWS, PAGE_HEIGHT));
  vwt_window_new(&browser_window, BROWSER_WIDTH, static_cast<u8>(browser_rows + BROWSER_CHROME), "Web browser");
  browser_receiving = 0;
  browser_awaited[0] = '\0';
  browser_layout();
  browser_window.focused = &browser_address.head;
  browser_address.input_handler = browser_entry_keys;
  vwt_dialog_new(&browser_dialog, 38, 7);
  vwt_add_widget(&browser_dialog, &browser_dialog_line1);
  vwt_add_widget(&browser_dialog, &browser_dialog_line2);
  vwt_add_widget(&browser_dialog, &browser_cancel);
  vwt_add_widget(&browser_dialog, &browser_download);
  vwt_window_open(&browser_window);
}

// The typed address: absolute, "http://" in front when it names no scheme.
void browser_go_typed() {
  std::string_view typed(browser_address_text.data());
  while (!typed.empty() && typed.front() == ' ') typed.remove_prefix(1);
  browser_url_text next{};
  if (browser_scheme(typed).empty()) {
    browser_copy(next.data(), BROWSER_SCHEME, next.size());
    browser_copy(next.data() + BROWSER_SCHEME_LEN, typed, next.size() - BROWSER_SCHEME_LEN);
  } else {
    browser_copy(next.data(), typed, next.size());
  }
  browser_follow_link(next.data());
}

void browser_back_step() {
  browser_history_index = static_cast<s8>(browser_history_index == 0 ? BROWSER_HISTORY - 1 : browser_history_index - 1);
  browser_url = browser_history[static_cast<u8>(browser_history_index)];
  page_state.lines_to_skip = 0;
  browser_top_after = 0;
  browser_body_len = 0;
  browser_set_fragment(browser_url.data());
  browser_open_url();
  browser_focus(&browser_back.head);
}

void browser_stop_fetch() {
  page_state.loading = 0;
  // A fetch still waiting for its server's name or handshake may never
  // see an event of its connection: it ends here and now.
  if (browser_awaited[0] != '\0' || webget_unanswered()) {
    browser_awaited[0] = '\0';
    webget_abort();
    browser_on_stopped();
  } else {
    webget_stop();
  }
}

// A page item activated (Enter): a check box toggles, a button or a field
// sends its form.
void browser_activate_item(u16 i) {
  page_item& it = page_state.items[i];
  if (it.kind == PAGE_CHECKBOX) {
    it.checked = it.checked != 0 ? 0 : 1;
    page_show_state(it);
    vwt_widget_redraw(&it.widget.head);
  } else if (it.kind == PAGE_SUBMIT || it.kind == PAGE_FIELD || it.kind == PAGE_PASSWORD) {
    browser_submit_form(i);
  }
}

// A radio button chosen: the others of its name in its form go off.
void browser_choose_radio(u16 i) {
  page_item& chosen = page_state.items[i];
  for (u16 k = 0; k < page_state.item_count; ++k) {
    page_item& it = page_state.items[k];
    if (it.kind != PAGE_RADIO || it.form != chosen.form || std::strcmp(page_string(it.name), page_string(chosen.name)) != 0)
      continue;
    it.checked = k == i ? 1 : 0;
    page_show_state(it);
    if (it.widget.head.window != nullptr) vwt_widget_redraw(&it.widget.head);
  }
}

void browser_activate(ek_data data) {
  if (data == &browser_back) {
    browser_back_step();
  } else if (data == &browser_down) {
    browser_scroll_down();
    browser_focus(&browser_down.head);
  } else if (data == &browser_go || data == &browser_address) {
    browser_push_history();
    browser_go_typed();
    browser_focus(&browser_go.head);
  } else if (data == &browser_stop) {
    browser_stop_fetch();
  } else if (data == &browser_cancel) {
    vwt_dialog_close();
  } else if (data == &browser_download) {
    vwt_dialog_close();
    browser_save_start();
  } else if (browser_save_answer(data)) {
    // The question whether to replace a file was answered.
  } else if (const u16 i = page_item_of(data); i != PAGE_NONE) {
    browser_activate_item(i);
  }
}

// Handles the two possible waits in turn: the browser's own, which starts the fetch anew, and the
// client's redirect, which continues the transfer under way. Any other name is ignored.
void browser_resolved(const char* name) {
  if (name == nullptr) return;
  if (browser_awaited[0] != '\0' && std::strcmp(name, browser_awaited.data()) == 0) {
    browser_awaited[0] = '\0';
    // The event also arrives when a lookup has failed, so only the resolver's table tells whether
    // the name has an address.
    if (dns_lookup(name) != nullptr) {
      browser_open_url();
    } else {
      browser_show_status("Host not found.");
    }
    return;
  }
  const char* redirect = webget_redirect_host();
  if (redirect != nullptr && std::strcmp(name, redirect) == 0) {
    if (dns_lookup(name) == nullptr) {
      webget_abort();
      browser_show_status("Host not found.");
    } else if (!webget_redirect_resume()) {
      browser_show_status("Out of memory error.");
    } else {
      browser_show_status("Connecting...");
    }
  }
}

void browser_keypress(u8 key) {
  const u16 selected = browser_selected;
  browser_selected = PAGE_NONE;
  if (key == ' ' && selected < page_state.item_count) {
    page_item& it = page_state.items[selected];
    if ((it.kind == PAGE_CHECKBOX || it.kind == PAGE_RADIO) && it.widget.head.window == &browser_window) {
      if (it.kind == PAGE_CHECKBOX) {
        browser_activate_item(selected);
      } else {
        browser_choose_radio(selected);
      }
      browser_focus(&it.widget.head);
      browser_selected = selected;
      return;
    }
  }
  if (browser_scroll_key(key)) return;
  // Home and End are an entry's own keys; outside one they are the page's.
  if (key == ' ') {
    browser_scroll_down();
  } else if (key == VWT_KEY_HOME) {
    browser_scroll_home();
  } else if (key == VWT_KEY_END) {
    browser_scroll_end();
  } else if (key == 'b') {
    browser_scroll_up();
  } else if (key == 'g') {
    browser_fresh_address();
  }
}

void browser_hyperlink(const vwt_hyperlink* link) {
  if (link == nullptr || link->head.type != VWT_HYPERLINK) return;
  const u16 i = page_item_of(link);
  if (i != PAGE_NONE && page_state.items[i].kind == PAGE_RADIO) {
    browser_choose_radio(i);
    return;
  }
  browser_push_history();
  browser_follow_link(link->url);
  // Stop has the focus while a fetch runs; a place on the page shown, or
  // an address not fetched, leaves it where the page put it.
  if (webget_state.conn != nullptr || browser_awaited[0] != '\0') browser_focus(&browser_stop.head);
}

// The focus moved: a link's address shows as Enter would fetch it.
void browser_select(const vwt_widget* w) {
  browser_selected = page_item_of(w);
  if (w == nullptr || w->type != VWT_HYPERLINK) return;
  if (browser_selected != PAGE_NONE && page_state.items[browser_selected].kind != PAGE_LINK) return;
  const auto* link = reinterpret_cast<const vwt_hyperlink*>(w);
  browser_url_text to{};
  (void)browser_resolve(link->url, to);
  browser_show_status(to.data());
}

void browser_event(u8 ev, ek_data data) {
  if (ev == tcpip_event) {
    webget_on_event(data);
  } else if (ev == EK_EV_START) {
    browser_start();
  } else if (ev == VWT_EV_WIDGET_ACTIVATE) {
    browser_activate(data);
  } else if (ev == VWT_EV_HYPERLINK_ACTIVATE) {
    browser_hyperlink(static_cast<const vwt_hyperlink*>(data));
  } else if (ev == VWT_EV_WIDGET_SELECT) {
    browser_select(static_cast<const vwt_widget*>(data));
  } else if (ev == VWT_EV_KEYPRESS) {
    browser_keypress(vwt_data_key(data));
  } else if (ev == dns_found_event) {
    browser_resolved(static_cast<const char*>(data));
  } else if ((ev == VWT_EV_WINDOW_CLOSE && data == &browser_window) || ev == EK_EV_EXIT) {
    browser_quit();
  }
}

}  // namespace

program_instance browser_instance = program_instance_record(ek_process_record("Web browser", browser_event), browser_reset);
const program_descriptor browser_program = {"The Velmora web browser", browser_init, &browser_icon, &browser_instance};

void browser_init(void* arg) { program_start_once(browser_instance, arg); }

// ---------------------------------------------------------------------------
// The HTTP client's callbacks.

namespace {

// The address of the transfer: "http://" host [":" port] path, and the
// fragment that was asked for.
void browser_url_of_transfer() {
  const std::string_view path(webget_path());
  browser_url_text next{};
  std::size_t n = 0;
  const auto put = [&](std::string_view s) {
    const std::size_t k = std::min(s.size(), BROWSER_URL_MAX - n);
    std::memcpy(next.data() + n, s.data(), k);
    n += k;
  };
  put(BROWSER_SCHEME);
  put(webget_host());
  if (webget_port() != 80) {
    char port[7];
    std::size_t p = sizeof port;
    u16 v = webget_port();
    do {
      port[--p] = static_cast<char>('0' + v % 10);
      v = static_cast<u16>(v / 10);
    } while (v != 0 && p > 1);
    port[--p] = ':';
    put(std::string_view(port + p, sizeof port - p));
  }
  put(path);
  if (browser_fragment[0] != '\0') {
    put("#");
    put(browser_fragment.data());
  }
  browser_url = next;
}

void browser_set_title() {
  const std::string_view t(page_state.title.data());
  const std::string_view title = t.empty() ? std::string_view("Web browser") : t;
  if (title == browser_title.data() && browser_window.title == browser_title.data()) return;
  browser_copy(browser_title.data(), title, browser_title.size());
  browser_window.title = browser_title.data();
  browser_window.title_len = vwt_text_len(browser_title.data());
  // The frame's top row holds the title: a shorter one must not leave the
  // end of the longer one there.
  vwt_redraw_all();
}

// The document is in (or stopped): the title, the place asked for, where
// the page stands.
void browser_document_end(bool stopped) {
  html_parse_end();
  page_state.loading = 0;
  browser_told = true;
  browser_set_title();
  browser_top = std::min(browser_top_after, page_row_count());
  browser_top_after = 0;
  const bool jumped = browser_fragment[0] != '\0' && browser_jump(browser_fragment.data());
  browser_fragment[0] = '\0';
  if (!jumped) browser_redraw();
  if (stopped) {
    browser_show_status("Stopped.");
  } else if (!jumped) {
    browser_show_position();
  }
}

}  // namespace

void browser_on_connected() {
  if (browser_save_active()) {
    browser_show_url();
    return;
  }
  page_reset();
  browser_top = 0;
  browser_told = false;
  browser_idle_bytes = 0;
  browser_page_mark = 0;
  browser_show_status("Request sent...");
  browser_url_of_transfer();
  browser_show_url();
  html_parse_init(html_charset_of(webget_charset()));
  browser_redraw();
}

void browser_on_data(const u8* data, u16 length) {
  if (browser_save_active()) {
    browser_save_data(data, length);
    return;
  }
  if (length > 0) {
    if (std::strcmp(webget_mime_type(), "text/html") != 0) {
      app_flags = APPF_ABORT;
      page_state.loading = 0;
      vwt_dialog_open(&browser_dialog);
      return;
    }
    browser_receiving = static_cast<u8>((browser_receiving + 1) % BROWSER_RECEIVING.size());
    browser_show_status(BROWSER_RECEIVING[browser_receiving]);
    html_parse(data, length);
    // A document that adds nothing to the page for long is stopped: a
    // stream of white space would otherwise hold the browser for ever.
    const u32 mark = static_cast<u32>(page_state.row) * 1024u + page_state.pos + page_state.item_count;
    browser_idle_bytes = mark != browser_page_mark ? 0 : browser_idle_bytes + length;
    browser_page_mark = mark;
    if (page_state.full != 0 || browser_idle_bytes > BROWSER_IDLE_BYTES) {
      webget_stop();
      const bool idle = page_state.full == 0;
      browser_document_end(false);
      if (idle) browser_show_status("Stopped: the page sent 64 KiB with nothing to show.");
      return;
    }
    if (page_row_count() <= browser_top + browser_rows + 1) browser_redraw();
    return;
  }
  if (data == nullptr) {
    browser_document_end(false);
    browser_focus(&browser_address.head);
  } else {
    page_state.loading = 0;
  }
}

void browser_on_timeout() {
  browser_save_cancel();
  browser_show_status("Connection timed out");
}

void browser_on_reset() {
  browser_save_cancel();
  browser_show_status("Connection reset by peer");
}

void browser_on_stopped() {
  if (browser_save_active()) {
    browser_save_cancel();
    return;
  }
  if (browser_told) return;  // told already where the page stands
  browser_document_end(true);
  browser_focus(&browser_down.head);
}

void browser_on_redirect(u8 outcome) {
  char text[BROWSER_WIDTH + 1];
  switch (outcome) {
    case WEBGET_REDIRECT_RESOLVING:
      browser_show_status("Resolving host...");
      return;
    case WEBGET_REDIRECT_TOO_MANY:
      browser_show_status("Too many redirects.");
      break;
    case WEBGET_REDIRECT_NO_HOST:
      browser_copy(text, "Bad address: ", sizeof text);
      browser_copy(text + 13, webget_bad_location(), sizeof text - 13);
      browser_show_status(text);
      break;
    case WEBGET_REDIRECT_NO_LOCATION:
      browser_show_status("Redirect without a location.");
      break;
    case WEBGET_NO_PAGE:
      browser_show_status("The server sent no page.");
      break;
    default:
      browser_show_status("Out of memory error.");
      break;
  }
  // The transfer has ended: the user's next step is a new address.
  page_state.loading = 0;
  browser_save_cancel();
  browser_focus(&browser_address.head);
}
