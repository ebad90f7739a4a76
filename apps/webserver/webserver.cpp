// "Web server": the program that owns the HTTP server and shows its latest
// requests. One instance at most; closing its window ends it, and the
// TCP/IP process then withdraws its listen and drops its connections.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "apps/webserver/webserver.h"
#include "net/tcpip.h"

namespace {

void webserver_event(u8 ev, ek_data data);
void webserver_poll();

// The log is drawn at most once a frame. Under load a request comes every
// few tens of microseconds, and drawing the whole 38x16 label for each one
// cost the system four times what serving the request did. A line logged
// after a quiet frame shows at once; the rest of a burst shows when its
// frame is over, drawn by the poll handler (the main loop looks at poll
// handlers at least every BOOT_IDLE_WAIT_MAX_MS).
constexpr u32 WEBSERVER_LOG_FRAME_MS = 40;
timer webserver_log_frame;
bool webserver_log_changed;

void webserver_log_show() {
  if (timer_expired(&webserver_log_frame) == 0) {
    webserver_log_changed = true;
    return;
  }
  webserver_log_changed = false;
  timer_set(&webserver_log_frame, WEBSERVER_LOG_FRAME_MS);
  vwt_widget_redraw(&webserver_log_label);
}

void webserver_poll() {
  if (webserver_log_changed) webserver_log_show();
}

vwt_icon webserver_icon = vwt_icon_record("Web server", "+-+|)|+-+");
vwt_label webserver_title_label = vwt_label_record(0, 0, 15, 1, "Latest requests");

// Moves every line up one; the top line is lost, the last one is emptied.
char* webserver_log_new_line() {
  std::memmove(webserver_log.data(), webserver_log.data() + WEBSERVER_LOG_COLS,
               webserver_log.size() - WEBSERVER_LOG_COLS);
  char* line = webserver_log.data() + webserver_log.size() - WEBSERVER_LOG_COLS;
  std::memset(line, 0, WEBSERVER_LOG_COLS);
  return line;
}

// Appends up to len characters of text at column col of the line; the line
// is never written past its 38 columns and a NUL in the text ends it.
u8 webserver_log_put(char* line, u8 col, const char* text, u16 len) {
  while (col < WEBSERVER_LOG_COLS && len > 0 && *text != '\0') {
    line[col++] = *text++;
    --len;
  }
  return col;
}

void webserver_event(u8 ev, ek_data data) {
  if (ev == EK_EV_START) {
    vwt_window_new(&webserver_window, WEBSERVER_LOG_COLS, WEBSERVER_LOG_ROWS + 1, "Web server");
    vwt_add_widget(&webserver_window, &webserver_title_label);
    vwt_add_widget(&webserver_window, &webserver_log_label);
    timer_set(&webserver_log_frame, 0);
    webserver_log_changed = false;
    webserver_init();
    vwt_window_open(&webserver_window);
  } else if (ev == EK_EV_EXIT || (ev == VWT_EV_WINDOW_CLOSE && data == &webserver_window)) {
    vwt_window_close(&webserver_window);
    program_quit(webserver_instance);
  } else if (ev == tcpip_event) {
    webserver_on_event(data);
  }
}

}  // namespace

std::array<char, WEBSERVER_LOG_COLS * WEBSERVER_LOG_ROWS> webserver_log{};

void webserver_log_request(const tcp_conn* conn, const char* file_name, u16 status) {
  char* line = webserver_log_new_line();
  // Four numbers of at most three digits, the dots, ": " and the NUL.
  char address[18];
  const ip_addr a = conn != nullptr ? conn->remote_addr : NET_IP_ANY;
  std::snprintf(address, sizeof address, "%d.%d.%d.%d: ", net_ip_byte(a, 0), net_ip_byte(a, 1), net_ip_byte(a, 2),
                net_ip_byte(a, 3));
  u8 col = webserver_log_put(line, 0, address, sizeof address);
  char code[5];
  std::snprintf(code, sizeof code, "%03u ", static_cast<unsigned>(status % 1000));
  col = webserver_log_put(line, col, code, sizeof code);
  (void)webserver_log_put(line, col, file_name, WEBSERVER_LOG_COLS);
  webserver_log_show();
}

void webserver_log_referer(const char* text, u16 len) {
  char* line = webserver_log_new_line();
  (void)webserver_log_put(line, 0, text, len);
  webserver_log_show();
}

program_instance webserver_instance = program_instance_record(ek_process_record("Web server", webserver_event, webserver_poll));
vwt_window webserver_window;
vwt_label webserver_log_label =
    vwt_label_record(0, 1, WEBSERVER_LOG_COLS, WEBSERVER_LOG_ROWS, webserver_log.data());

const program_descriptor webserver_program = {"The Velmora web server", webserver_program_init, &webserver_icon,
                                              &webserver_instance};

void webserver_program_init(void* arg) { program_start_once(webserver_instance, arg); }
