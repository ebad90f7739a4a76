// "DHCP client" window. It owns the DHCP client's UDP record (opened on each
// start, freed by the TCP/IP process when the window's process ends) and
// runs the client routine for every application call of it.
#include "apps/dhcp/dhcp_window.h"

#include <array>
#include <cstring>

#include "net/net.h"
#include "net/tcpip.h"
#include "netsvc/addr.h"
#include "netsvc/dhcp.h"
#include "netsvc/dns.h"

namespace {

constexpr u8 DHCP_WINDOW_VALUE_X = 11;
constexpr u8 DHCP_WINDOW_TEXT_WIDTH = 16;

// The status text, one row of the label plus a terminator.
std::array<char, DHCP_WINDOW_TEXT_WIDTH + 1> dhcp_window_status;
// Kept between openings: they show the last completed configuration.
std::array<std::array<char, ADDR_TEXT_SIZE>, 4> dhcp_window_values;
static_assert(ADDR_TEXT_SIZE == DHCP_WINDOW_TEXT_WIDTH);

vwt_label dhcp_window_status_label;
std::array<vwt_label, 4> dhcp_window_names;
std::array<vwt_label, 4> dhcp_window_value_labels;

constexpr const char* DHCP_WINDOW_NAMES[4] = {"IP address", "Netmask", "Gateway", "DNS server"};

void dhcp_window_build() {
  vwt_window_new(&dhcp_window, 28, 7, "DHCP");
  dhcp_window_request_button = vwt_button_record(0, 0, "Request address", DHCP_WINDOW_TEXT_WIDTH);
  dhcp_window_status.fill('\0');
  dhcp_window_status_label = vwt_label_record(0, 1, DHCP_WINDOW_TEXT_WIDTH, 1, dhcp_window_status.data());
  vwt_add_widget(&dhcp_window, &dhcp_window_request_button);
  vwt_add_widget(&dhcp_window, &dhcp_window_status_label);
  for (u8 i = 0; i < 4; ++i) {
    u8 y = static_cast<u8>(3 + i);
    dhcp_window_names[i] = vwt_label_record(0, y, DHCP_WINDOW_VALUE_X - 1, 1, DHCP_WINDOW_NAMES[i]);
    dhcp_window_value_labels[i] =
        vwt_label_record(DHCP_WINDOW_VALUE_X, y, DHCP_WINDOW_TEXT_WIDTH, 1, dhcp_window_values[i].data());
    vwt_add_widget(&dhcp_window, &dhcp_window_names[i]);
    vwt_add_widget(&dhcp_window, &dhcp_window_value_labels[i]);
  }
  dhcp_window.focused = &dhcp_window_request_button.head;
}

void dhcp_window_show_values() {
  (void)addr_format(&host_addr, dhcp_window_values[0].data());
  (void)addr_format(&netmask, dhcp_window_values[1].data());
  (void)addr_format(&router_addr, dhcp_window_values[2].data());
  if (const ip_addr* dns = dns_server(); dns != nullptr) (void)addr_format(dns, dhcp_window_values[3].data());
  vwt_window_redraw(&dhcp_window);
}

void dhcp_window_handler(u8 ev, ek_data data) {
  if (ev == EK_EV_START) {
    dhcp_window_build();
    vwt_window_open(&dhcp_window);
    (void)dhcp_init(dhcp_window_status);
  } else if (ev == VWT_EV_WIDGET_ACTIVATE && data == &dhcp_window_request_button) {
    // Shown even when the client is past idle and ignores the request.
    dhcp_request();
    std::strcpy(dhcp_window_status.data(), "Requesting...");
    vwt_widget_redraw(&dhcp_window_status_label);
  } else if (ev == DHCP_EV_CONFIGURED && data == &dhcp) {
    dhcp_window_show_values();
  } else if (ev == tcpip_event) {
    (void)dhcp_run();
  } else if (ev == VWT_EV_WINDOW_CLOSE && data == &dhcp_window) {
    program_quit(dhcp_window_instance);
  } else if (ev == EK_EV_EXIT) {
    vwt_window_close(&dhcp_window);
    program_quit(dhcp_window_instance);
  }
}

}  // namespace

program_instance dhcp_window_instance = program_instance_record(ek_process_record("DHCP", dhcp_window_handler));
vwt_window dhcp_window;
vwt_button dhcp_window_request_button;

void dhcp_window_init(void* arg) { program_start_once(dhcp_window_instance, arg); }

namespace {
vwt_icon dhcp_window_icon = vwt_icon_record("DHCP client", "TCP/IPCfg");
}  // namespace

const program_descriptor dhcp_window_program = {"Obtain IP address automatically", dhcp_window_init,
                                                &dhcp_window_icon, &dhcp_window_instance};
