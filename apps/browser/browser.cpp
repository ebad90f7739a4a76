// The browser window and its program. Everything runs in the browser's
// process: toolkit events, the resolver's broadcast and every TCP/IP event
// of the HTTP client's connection.
//
// Fetching: browser_open_url parses the current address ("http://" host
// [":" port] path), asks the resolver when the host is not known yet and
// starts the client; the client's callbacks (at the end of this file) fill
// the page and the status line. A new fetch always ends the one before it.
// A resolution reaches a fetch only when it names the host this browser
// waits for: its own, or the one a redirect waits for.
#include "apps/browser/browser.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "apps/browser/html.h"
#include "apps/browser/webget.h"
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
// Host and port of the current address, parsed for each fetch.
std::array<char, BROWSER_HOST_MAX + 1> browser_host;
u16 browser_port;
std::array<char, BROWSER_WIDTH + 1> browser_hover;
// Holds the address a form sends. browser_submit_form builds it here and browser_follow_link then
// resolves it like any link.
std::array<char, BROWSER_QUERY_MAX + 1> browser_query;

// Copies at most size - 1 characters of src and a terminator.
void browser_copy(char* dst, std::string_view src, std::size_t size) {
  // size must be at least 1, because size - 1 would wrap at 0. Longer text is cut without notice,
  // and memmove allows src and dst to overlap.
  const std::size_t n = std::min(src.size(), size - 1);
  std::memmove(dst, src.data(), n);
  dst[n] = '\0';
}

void browser_set_url(std::string_view s) { browser_copy(browser_url.data(), s, browser_url.size()); }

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
// What the user edits, kept apart from browser_url: Go copies this text into the current address,
// and browser_show_url copies the other way.
browser_url_text browser_address_text;
vwt_textentry browser_address =
    vwt_textentry_record(0, 1, 74, 1, browser_address_text.data(), BROWSER_URL_MAX);
// The label shows page_state's buffer directly, so text laid out there appears with the next
// redraw and needs no copying.
vwt_label browser_page = vwt_label_record(0, PAGE_TOP, PAGE_WIDTH, PAGE_HEIGHT, page_state.buffer.data());
std::array<char, BROWSER_WIDTH + 1> browser_status_text;
vwt_label browser_status = vwt_label_record(0, PAGE_TOP + PAGE_HEIGHT + 1, BROWSER_WIDTH, 1, browser_status_text.data());
vwt_window browser_dialog;
vwt_button browser_cancel = vwt_button_record(1, 5, "Cancel");
vwt_button browser_download = vwt_button_record(11, 5, "Close browser & download");

browser_url_text browser_url;
// A ring of addresses. Slots not yet written are empty strings, and browser_open_url starts
// nothing for those.
std::array<browser_url_text, BROWSER_HISTORY> browser_history;
s8 browser_history_index;

namespace {

// A fresh system's browser: no history, no address, an empty page, and the
// parser and the client as they start.
void browser_reset() {
  browser_history = {};
  browser_history_index = 0;
  browser_url = {};
  browser_address_text = {};
  browser_status_text = {};
  html_parser_state = {};
  webget_state = {};
  // The page's text and widget count are not touched here; browser_start clears both whenever the
  // browser starts.
  page_state.lines_to_skip = 0;
  page_state.attributes = 0;
}

}  // namespace

program_instance browser_instance = program_instance_record(ek_process_record("Web browser", browser_event), browser_reset);
const program_descriptor browser_program = {"The Velmora web browser", browser_init, &browser_icon, &browser_instance};

void browser_init(void* arg) { program_start_once(browser_instance, arg); }

void browser_add_standard_widgets() {
  vwt_add_widget(&browser_window, &browser_back);
  vwt_add_widget(&browser_window, &browser_down);
  vwt_add_widget(&browser_window, &browser_stop);
  vwt_add_widget(&browser_window, &browser_go);
  vwt_add_widget(&browser_window, &browser_address);
  vwt_add_widget(&browser_window, &browser_rule_top);
  vwt_add_widget(&browser_window, &browser_page);
  vwt_add_widget(&browser_window, &browser_rule_bottom);
  vwt_add_widget(&browser_window, &browser_status);
}

void browser_show_status(const char* text) {
  // The text is copied into the label's own buffer and cut at 76 characters, so callers may pass a
  // text that changes later.
  browser_copy(browser_status_text.data(), text, browser_status_text.size());
  vwt_widget_redraw(&browser_status);
}

void browser_show_url() {
  browser_copy(browser_address_text.data(), browser_url.data(), browser_address_text.size());
  std::memcpy(browser_address_text.data(), BROWSER_SCHEME.data(), BROWSER_SCHEME_LEN);
  browser_address.xpos = 0;
  vwt_widget_redraw(&browser_address);
}

// Works on browser_url in place and can run twice for one fetch: the first run may stop to wait
// for the resolver, and browser_resolved then calls it again from the top with the name known.
void browser_open_url() {
  webget_abort();
  // The old fetch's name must go too. browser_resolved reopens whatever browser_url holds, so a
  // late answer for the old host would restart the new address.
  browser_awaited[0] = '\0';
  std::size_t len = std::strlen(browser_url.data());
  while (len > 1 && browser_url[len - 1] == ' ') browser_url[--len] = '\0';
  // Nothing is fetched for an empty address, such as an unused history slot, but the fetch before
  // it has already ended.
  if (len < 2) return;
  if (std::string_view(browser_url.data()).substr(0, BROWSER_SCHEME_LEN) != BROWSER_SCHEME) {
    browser_url_text old = browser_url;
    // The address moves up 7 places to make room for the scheme. Up to 193 characters fit behind
    // it, and the end of a longer address is lost.
    browser_copy(browser_url.data() + BROWSER_SCHEME_LEN, old.data(), browser_url.size() - BROWSER_SCHEME_LEN);
    std::memcpy(browser_url.data(), BROWSER_SCHEME.data(), BROWSER_SCHEME_LEN);
  }
  std::string_view rest = std::string_view(browser_url.data()).substr(BROWSER_SCHEME_LEN);
  const std::size_t host_end = std::min(rest.find_first_of("/ :"), rest.size());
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
  browser_port = port;
  const std::size_t slash = rest.find('/');
  // rest runs to the end of browser_url, so a pointer into it is a terminated string holding the
  // path and everything behind it. An address without a slash asks for "/".
  const char* path = slash == std::string_view::npos ? "/" : rest.data() + slash;
  ip_addr addr{};
  // A numeric address needs no resolver. The parsed addr is not used further, since webget_start
  // takes the host as text.
  if (!addr_parse(browser_host.data(), &addr) && dns_lookup(browser_host.data()) == nullptr) {
    dns_query(browser_host.data());
    // Remembers the name so that browser_resolved can tell this answer from those other programs
    // asked for.
    browser_awaited = browser_host;
    browser_show_status("Resolving host...");
    return;
  }
  if (!webget_start(browser_host.data(), port, path)) {
    browser_show_status("Out of memory error.");
  } else {
    browser_show_status("Connecting...");
  }
  vwt_window_redraw(&browser_window);
}

void browser_follow_link(const char* address) {
  const std::string_view a(address != nullptr ? address : "");
  const std::string_view url(browser_url.data());
  // Built aside because url is a view of browser_url, which must stay unchanged until the prefix
  // has been copied.
  browser_url_text next{};
  std::size_t keep = 0;
  if (a.substr(0, BROWSER_SCHEME_LEN) == BROWSER_SCHEME) {
    keep = 0;
  } else if (a.substr(0, 2) == "//") {
    keep = std::min<std::size_t>(5, url.size());  // "http:"
  } else if (!a.empty() && a[0] == '/') {
    // The search starts behind the scheme, whose own slashes would otherwise be taken for the
    // start of the path.
    const std::size_t slash = url.size() > BROWSER_SCHEME_LEN ? url.find('/', BROWSER_SCHEME_LEN) : std::string_view::npos;
    keep = slash == std::string_view::npos ? url.size() : slash;
  } else {
    const std::size_t slash = url.rfind('/');
    keep = slash == std::string_view::npos ? 0 : slash + 1;
  }
  browser_copy(next.data(), url.substr(0, keep), next.size());
  // keep is at most 200 and next holds 201 characters, so the size passed is at least 1, as
  // browser_copy requires. A longer result is cut.
  browser_copy(next.data() + keep, a, next.size() - keep);
  browser_url = next;
  browser_show_url();
  browser_open_url();
  // The link's text was copied above and is not read again, so address may belong to the page that
  // is reset here.
  page_reset();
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

// Builds action?name=value&name=value from the page's widgets and opens it as a link. forms[i]
// describes widgets[i], so the two arrays are walked together.
void browser_submit_form(const page_form_record* form) {
  if (form == nullptr) return;
  char* q = browser_query.data();
  browser_copy(q, form->form_action, BROWSER_QUERY_MAX + 1);
  std::size_t n = std::strlen(q);
  if (n < BROWSER_QUERY_MAX) q[n++] = '?';
  q[n] = '\0';
  for (u8 i = 0; i < page_state.widget_count && n < BROWSER_QUERY_MAX; ++i) {
    const page_form_record& f = page_state.forms[i];
    const page_widget& w = page_state.widgets[i];
    if (w.head.type == VWT_HYPERLINK || f.value == nullptr) continue;
    // A form is known only by its action and name, so widgets that agree in both are sent
    // together.
    if (std::strcmp(f.form_action, form->form_action) != 0 || std::strcmp(f.form_name, form->form_name) != 0) continue;
    // Every text field of the form is sent, but of its buttons only the one that was activated,
    // recognised by its record's address.
    if (f.kind != PAGE_KIND_FIELD && &f != form) continue;
    // A parameter goes in whole or not at all: a cut one sends another value.
    const std::size_t start = n;
    const int name_len = browser_encode(f.input_name, PAGE_INPUT_NAME_SIZE, q + n, BROWSER_QUERY_MAX - n);
    // The 1 is for the "=". With n at 190 a name of 10 characters would need 201 of the 200
    // places, so the query ends before it.
    if (name_len < 0 || n + name_len + 1 > BROWSER_QUERY_MAX) break;
    n += static_cast<std::size_t>(name_len);
    q[n++] = '=';
    // Reads no more of the value than the widget is wide.
    const int value_len = browser_encode(f.value, w.head.width, q + n, BROWSER_QUERY_MAX - n);
    if (value_len < 0 || n + value_len + 1 > BROWSER_QUERY_MAX) {
      // Takes back the name and "=" already written. The break also leaves out the parameters
      // after this one.
      n = start;
      q[n] = '\0';
      break;
    }
    n += static_cast<std::size_t>(value_len);
    q[n++] = '&';
    q[n] = '\0';
  }
  // Removes the separator left at the end: "find?q=a&" becomes "find?q=a", and a form without
  // parameters loses its "?".
  if (n > 0) q[--n] = '\0';
  browser_push_history();
  browser_follow_link(q);
}

void browser_quit() {
  webget_abort();
  // Only the browser's own dialog is closed; one that another program has open stays.
  if (vwt_current_dialog() == &browser_dialog) vwt_dialog_close();
  vwt_window_close(&browser_window);
  program_quit(browser_instance);
}

namespace {

void browser_start() {
  std::memset(page_state.buffer.data(), 0, page_state.buffer.size());
  vwt_window_new(&browser_window, BROWSER_WIDTH, BROWSER_HEIGHT, "Web browser");
  browser_add_standard_widgets();
  page_state.widget_count = 0;
  browser_receiving = 0;
  browser_awaited[0] = '\0';
  browser_window.focused = &browser_address.head;
  // The dialog is only prepared here. browser_on_data opens it when a body is not text/html.
  vwt_dialog_new(&browser_dialog, 38, 7);
  vwt_add_widget(&browser_dialog, &browser_dialog_line1);
  vwt_add_widget(&browser_dialog, &browser_dialog_line2);
  vwt_add_widget(&browser_dialog, &browser_cancel);
  vwt_add_widget(&browser_dialog, &browser_download);
  vwt_window_open(&browser_window);
}

void browser_download_instead() {
  vwt_dialog_close();
  browser_quit();
  // The loader takes the buffer with the address; this system loads no
  // program, and the hook gives the buffer back.
  void* arg = ek_arg_alloc(BROWSER_URL_MAX);
  if (arg == nullptr) return;
  browser_copy(static_cast<char*>(arg), browser_url.data(), BROWSER_URL_MAX);
  program_load("wget.prg", arg);
}

void browser_activate(ek_data data) {
  if (data == &browser_back) {
    page_state.lines_to_skip = 0;
    page_reset();
    // Steps to the slot written last, wrapping from 0 to 39 so the index never turns negative.
    // With one address stored the index is 1, and Back makes it 0 and loads that address.
    browser_history_index = static_cast<s8>(browser_history_index == 0 ? BROWSER_HISTORY - 1 : browser_history_index - 1);
    browser_url = browser_history[static_cast<u8>(browser_history_index)];
    browser_open_url();
    browser_focus(&browser_back.head);
  } else if (data == &browser_down) {
    // The rows below the window are not kept, so Down fetches the same address again and skips
    // more of it: with 26 rows skipped now, the next fetch skips 52.
    page_state.lines_to_skip = static_cast<u16>(page_state.lines_skipped + BROWSER_DOWN_ROWS);
    page_reset();
    browser_open_url();
    browser_focus(&browser_down.head);
  } else if (data == &browser_go || data == &browser_address) {
    page_reset();
    page_state.lines_to_skip = 0;
    // Comes before browser_set_url, which overwrites the address that belongs in the history.
    browser_push_history();
    browser_set_url(browser_address_text.data());
    browser_open_url();
    browser_focus(&browser_go.head);
  } else if (data == &browser_stop) {
    page_state.loading = 0;
    // A fetch still waiting for its server's name or handshake may never
    // see an event of its connection: it ends here and now.
    if (browser_awaited[0] != '\0' || webget_unanswered()) {
      // Without this a late answer from the resolver would start the stopped fetch again.
      browser_awaited[0] = '\0';
      webget_abort();
      browser_on_stopped();
    } else {
      webget_stop();
    }
  } else if (data == &browser_cancel) {
    vwt_dialog_close();
  } else if (data == &browser_download) {
    browser_download_instead();
  } else if (const page_form_record* f = page_form_of(data);
             f != nullptr && static_cast<const vwt_widget*>(data)->type != VWT_HYPERLINK) {
    // A page's button or text field: its form goes out.
    browser_submit_form(f);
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

void browser_event(u8 ev, ek_data data) {
  if (ev == tcpip_event) {
    webget_on_event(data);
  } else if (ev == EK_EV_START) {
    browser_start();
  } else if (ev == VWT_EV_WIDGET_ACTIVATE) {
    browser_activate(data);
  } else if (ev == VWT_EV_HYPERLINK_ACTIVATE) {
    const auto* link = static_cast<const vwt_hyperlink*>(data);
    // Link activations reach every process, so this may be a link from another program, such as
    // the one in "About Velmora"; it opens here as well.
    if (link == nullptr || link->head.type != VWT_HYPERLINK) return;
    page_state.lines_to_skip = 0;
    browser_push_history();
    browser_follow_link(link->url);
    browser_focus(&browser_stop.head);
  } else if (ev == VWT_EV_WIDGET_SELECT) {
    const auto* w = static_cast<const vwt_widget*>(data);
    // Selecting other kinds of widget leaves the status line alone; only a link has an address to
    // show.
    if (w != nullptr && w->type == VWT_HYPERLINK) {
      const auto* link = static_cast<const vwt_hyperlink*>(data);
      browser_copy(browser_hover.data(), link->url != nullptr ? link->url : "", browser_hover.size());
      browser_show_status(browser_hover.data());
    }
  } else if (ev == dns_found_event) {
    browser_resolved(static_cast<const char*>(data));
  } else if ((ev == VWT_EV_WINDOW_CLOSE && data == &browser_window) || ev == EK_EV_EXIT) {
    browser_quit();
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// The HTTP client's callbacks.

void browser_on_connected() {
  page_reset();
  browser_show_status("Request sent...");
  // The address is put together again from what the client really asked for, because a redirect
  // may have changed host, port or path since browser_open_url. A path that starts with the scheme
  // is already a full address.
  const std::string_view path(webget_path());
  if (path.substr(0, BROWSER_SCHEME_LEN) == BROWSER_SCHEME) {
    browser_set_url(path);
  } else {
    browser_url_text next{};
    std::size_t n = 0;
    const auto put = [&](std::string_view s) {
      // n never exceeds 200, so the subtraction cannot wrap. Text beyond that is dropped, and
      // next, zeroed and one longer, stays terminated.
      const std::size_t k = std::min(s.size(), BROWSER_URL_MAX - n);
      std::memcpy(next.data() + n, s.data(), k);
      n += k;
    };
    put(BROWSER_SCHEME);
    put(webget_host());
    if (webget_port() != 80) {
      // Filled from the back: 8080 puts its digits in places 3 to 6 and the colon in place 2,
      // giving ":8080". Five digits and the colon need 6 of the 7 places.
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
    browser_url = next;
  }
  browser_show_url();
  // A page that ended inside a centred part must not centre the next one.
  page_state.attributes = 0;
  // The parser starts out discarding words, so text ahead of the body tag, such as a title, stays
  // off the page.
  html_parse_init();
}

// A length above 0 is a piece of the body. Length 0 marks the end, and only with null data is the
// page reported as done.
void browser_on_data(const u8* data, u16 length) {
  if (length > 0) {
    if (std::strcmp(webget_mime_type(), "text/html") == 0) {
      browser_receiving = static_cast<u8>((browser_receiving + 1) % BROWSER_RECEIVING.size());
      browser_show_status(BROWSER_RECEIVING[browser_receiving]);
      html_parse(data, length);
      vwt_window_redraw(&browser_window);
    } else {
      // Ends the connection at once, so the rest of a body that cannot be shown is not received
      // while the dialog waits for an answer.
      app_flags = APPF_ABORT;
      page_state.loading = 0;
      vwt_dialog_open(&browser_dialog);
    }
    return;
  }
  page_state.loading = 0;
  if (data == nullptr) {
    browser_show_status("Done.");
    browser_focus(&browser_address.head);
    vwt_window_redraw(&browser_window);
  }
}

void browser_on_timeout() { browser_show_status("Connection timed out"); }

void browser_on_reset() { browser_show_status("Connection reset by peer"); }

void browser_on_stopped() {
  browser_show_status("Stopped.");
  browser_focus(&browser_down.head);
  vwt_window_redraw(&browser_window);
}

void browser_on_redirect(u8 outcome) {
  switch (outcome) {
    case WEBGET_REDIRECT_RESOLVING:
      browser_show_status("Resolving host...");
      // The transfer is only waiting here: browser_resolved resumes it once the name is known, so
      // loading and the focus stay as they are.
      return;
    case WEBGET_REDIRECT_TOO_MANY:
      browser_show_status("Too many redirects.");
      break;
    case WEBGET_REDIRECT_NO_HOST:
      browser_show_status("Host not found.");
      break;
    default:
      browser_show_status("Out of memory error.");
      break;
  }
  // The transfer has ended: the user's next step is a new address.
  page_state.loading = 0;
  browser_focus(&browser_address.head);
}
