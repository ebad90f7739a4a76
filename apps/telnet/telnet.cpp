// Telnet window. The connection layer (telnet_conn) carries the bytes; this
// file turns the user's buttons into its calls and shows what it reports.
//
// The area is written at a position that stays where the last piece ended:
// a prompt without a line end stays on the bottom row and what comes next
// goes on after it. Messages and sent lines start a row of their own when
// the bottom row holds text, so neither overwrites nor joins it.
//
// Received bytes reach the screen only as printable ASCII: control bytes,
// the command bytes of option negotiation (240 to 255) and every other byte
// from 128 up are dropped here, and nothing is ever answered.
#include "apps/telnet/telnet.h"

#include <cstring>

#include "net/tcpip.h"
#include "netsvc/addr.h"
#include "netsvc/dns.h"

namespace {

void telnet_handler(u8 ev, ek_data data);

vwt_icon telnet_icon = vwt_icon_record("Telnet", "telnet---");

// The line being sent and its CR LF, borrowed by the layer until it is
// acknowledged, so it changes only while nothing is queued.
std::array<char, TELNET_SEND_LEN + 1> telnet_send_buf;
// The status line shows one of the fixed messages, or nothing.
const char* telnet_status = "";
// A name the resolver was asked for: only its answer may connect.
bool telnet_resolving;

vwt_label telnet_host_title = vwt_label_record(1, 0, 4, 1, "Host");
vwt_label telnet_port_title = vwt_label_record(31, 0, 4, 1, "Port");
vwt_separator telnet_upper_rule = vwt_separator_record(0, 7, TELNET_COLS);
vwt_separator telnet_lower_rule = vwt_separator_record(0, 18, TELNET_COLS);

void telnet_connected(telnet_state*) { telnet_show("Connected"); }
void telnet_closed(telnet_state*) { telnet_show("Connection closed"); }
void telnet_aborted(telnet_state*) { telnet_show("Connection reset by peer"); }
void telnet_timedout(telnet_state*) { telnet_show("Connection timed out"); }

void telnet_scroll() {
  std::memmove(telnet_area.data(), telnet_area.data() + TELNET_COLS, (TELNET_ROWS - 1) * TELNET_COLS);
  std::memset(telnet_area.data() + (TELNET_ROWS - 1) * TELNET_COLS, 0, TELNET_COLS);
  telnet_column = 0;
}

char* telnet_bottom_row() { return telnet_area.data() + (TELNET_ROWS - 1) * TELNET_COLS; }

// A new row unless the bottom one is still empty.
void telnet_fresh_row() {
  if (telnet_bottom_row()[0] != '\0') telnet_scroll();
  telnet_column = 0;
}

void telnet_sent(telnet_state*) {
  telnet_fresh_row();
  telnet_print(reinterpret_cast<const u8*>(telnet_send_buf.data()),
               static_cast<u16>(strnlen(telnet_send_buf.data(), TELNET_SEND_LEN)));
  vwt_textentry_clear(&telnet_line_entry);
  // The next line is typed into the field: left on "Send", its keys would
  // be dropped. A focus the user has moved elsewhere stays.
  if (telnet_window.focused == &telnet_send_button.head || telnet_window.focused == nullptr) {
    telnet_window.focused = &telnet_line_entry.head;
  }
  vwt_window_redraw(&telnet_window);
}

void telnet_received(telnet_state*, const u8* data, u16 len) {
  telnet_print(data, len);
  vwt_window_redraw(&telnet_window);
}

constexpr telnet_callbacks telnet_window_callbacks = {
    telnet_connected, telnet_closed, telnet_aborted, telnet_timedout, telnet_sent, telnet_received,
};

// The port text up to its first space, in decimal; 0 when it is no port (a
// non-digit, nothing at all, 0 or more than 65535). Five characters cannot
// overflow the sum.
u16 telnet_port() {
  static_assert(TELNET_PORT_LEN <= 9);
  u32 value = 0;
  for (std::size_t i = 0; i < TELNET_PORT_LEN && telnet_port_text[i] != '\0' && telnet_port_text[i] != ' '; ++i) {
    const char c = telnet_port_text[i];
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<u32>(c - '0');
  }
  return value <= 0xFFFF ? static_cast<u16>(value) : 0;
}

void telnet_connect() {
  telnet_host_text.back() = '\0';
  if (char* space = std::strchr(telnet_host_text.data(), ' '); space != nullptr) *space = '\0';
  const char* host = telnet_host_text.data();

  ip_addr addr{};
  if (!addr_parse(host, &addr)) {
    const ip_addr* known = dns_lookup(host);
    if (known == nullptr) {
      telnet_resolving = true;
      dns_query(host);
      telnet_show("Resolving host...");
      return;
    }
    addr = *known;
  }
  telnet_resolving = false;

  const u16 port = telnet_port();
  if (port == 0) {
    telnet_show("Port number error");
    return;
  }
  tcp_conn* conn = tcpip_connect(&addr, net_htons(port), &telnet_conn_state);
  if (conn == nullptr) {
    telnet_show("Out of memory error");
    return;
  }
  telnet_attach(&telnet_conn_state, conn);
  telnet_show("Connecting...");
}

void telnet_send_line() {
  // The buffer of a line still going out must not change under the layer.
  if (telnet_busy(&telnet_conn_state)) {
    telnet_status = "Could not send";
    telnet_status_label.text = telnet_status;
    vwt_window_redraw(&telnet_window);
    return;
  }
  telnet_line_text.back() = '\0';
  const std::size_t n = strnlen(telnet_line_text.data(), TELNET_LINE_LEN);
  std::memcpy(telnet_send_buf.data(), telnet_line_text.data(), n);
  telnet_send_buf[n] = '\r';
  telnet_send_buf[n + 1] = '\n';
  telnet_send_buf[n + 2] = '\0';
  (void)telnet_send(&telnet_conn_state, reinterpret_cast<const u8*>(telnet_send_buf.data()),
                    static_cast<u16>(n + 2));
}

void telnet_open() {
  telnet_conn_state = telnet_state_record(&telnet_window_callbacks);
  telnet_area.fill('\0');
  telnet_column = 0;
  telnet_status = "";
  telnet_resolving = false;
  telnet_line_text.fill('\0');
  telnet_send_buf.fill('\0');
  std::memcpy(telnet_port_text.data(), "23", 3);

  vwt_window_new(&telnet_window, TELNET_COLS, 20, "Simple telnet");
  telnet_host_entry = vwt_textentry_record(0, 1, TELNET_HOST_LEN, 1, telnet_host_text.data(), TELNET_HOST_LEN);
  telnet_port_entry = vwt_textentry_record(30, 1, TELNET_PORT_LEN, 1, telnet_port_text.data(), TELNET_PORT_LEN);
  telnet_line_entry = vwt_textentry_record(0, 5, TELNET_LINE_LEN, 1, telnet_line_text.data(), TELNET_LINE_LEN);
  telnet_status_label = vwt_label_record(0, 19, TELNET_COLS, 1, telnet_status);
  vwt_add_widget(&telnet_window, &telnet_host_title);
  vwt_add_widget(&telnet_window, &telnet_port_title);
  vwt_add_widget(&telnet_window, &telnet_host_entry);
  vwt_add_widget(&telnet_window, &telnet_port_entry);
  vwt_add_widget(&telnet_window, &telnet_connect_button);
  vwt_add_widget(&telnet_window, &telnet_disconnect_button);
  vwt_add_widget(&telnet_window, &telnet_line_entry);
  vwt_add_widget(&telnet_window, &telnet_send_button);
  vwt_add_widget(&telnet_window, &telnet_upper_rule);
  vwt_add_widget(&telnet_window, &telnet_area_label);
  vwt_add_widget(&telnet_window, &telnet_lower_rule);
  vwt_add_widget(&telnet_window, &telnet_status_label);
  telnet_window.focused = &telnet_host_entry.head;
  vwt_window_open(&telnet_window);
}

void telnet_quit() {
  // A connection still open is dropped by the TCP/IP process once the
  // process has ended, without a word to the peer.
  vwt_window_close(&telnet_window);
  program_quit(telnet_instance);
}

void telnet_handler(u8 ev, ek_data data) {
  if (ev == EK_EV_START) {
    telnet_open();
  } else if (ev == VWT_EV_BUTTON_ACTIVATE) {
    if (data == &telnet_send_button) {
      telnet_send_line();
    } else if (data == &telnet_disconnect_button) {
      telnet_close(&telnet_conn_state);
      telnet_show("Closing...");
    } else if (data == &telnet_connect_button) {
      telnet_connect();
      vwt_window_redraw(&telnet_window);
    }
  } else if (ev == dns_found_event) {
    const char* name = static_cast<const char*>(data);
    if (!telnet_resolving || name == nullptr || std::strncmp(name, telnet_host_text.data(), DNS_NAME_MAX) != 0)
      return;
    if (dns_lookup(telnet_host_text.data()) != nullptr) {
      telnet_connect();
    } else {
      telnet_resolving = false;
      telnet_show("Host not found");
    }
  } else if ((ev == VWT_EV_WINDOW_CLOSE && data == &telnet_window) || ev == EK_EV_EXIT) {
    telnet_quit();
  } else if (ev == tcpip_event && data == &telnet_conn_state) {
    telnet_appcall(&telnet_conn_state);
  }
}

void telnet_reset() { telnet_host_text.fill('\0'); }

}  // namespace

program_instance telnet_instance =
    program_instance_record(ek_process_record("Telnet client", telnet_handler), telnet_reset);
vwt_window telnet_window;
vwt_textentry telnet_host_entry;
vwt_textentry telnet_port_entry;
vwt_textentry telnet_line_entry;
vwt_button telnet_connect_button = vwt_button_record(2, 3, "Connect");
vwt_button telnet_disconnect_button = vwt_button_record(25, 3, "Disconnect");
vwt_button telnet_send_button = vwt_button_record(32, 5, "Send");
std::array<char, TELNET_ROWS * TELNET_COLS> telnet_area;
vwt_label telnet_area_label = vwt_label_record(0, 8, TELNET_COLS, TELNET_ROWS, telnet_area.data());
vwt_label telnet_status_label;
std::array<char, TELNET_HOST_LEN + 1> telnet_host_text;
std::array<char, TELNET_PORT_LEN + 1> telnet_port_text;
std::array<char, TELNET_LINE_LEN + 1> telnet_line_text;
u8 telnet_column;
telnet_state telnet_conn_state = telnet_state_record(nullptr);

const program_descriptor telnet_program = {"A simple Telnet client", telnet_start, &telnet_icon, &telnet_instance};

void telnet_start(void* arg) { program_start_once(telnet_instance, arg); }

void telnet_print(const u8* text, u16 len) {
  char* row = telnet_bottom_row();
  for (u16 i = 0; i < len; ++i) {
    const u8 c = text[i];
    if (c == '\n') {
      telnet_scroll();
    } else if (c == '\r') {
      telnet_column = 0;
    } else if (c >= 32 && c < 127) {
      row[telnet_column++] = static_cast<char>(c);
      if (telnet_column == TELNET_COLS) telnet_scroll();
    }
  }
}

void telnet_show(const char* message) {
  telnet_fresh_row();
  telnet_print(reinterpret_cast<const u8*>(message), static_cast<u16>(std::strlen(message)));
  telnet_print(reinterpret_cast<const u8*>("\n"), 1);
  telnet_status = message;
  telnet_status_label.text = telnet_status;
  vwt_window_redraw(&telnet_window);
}
