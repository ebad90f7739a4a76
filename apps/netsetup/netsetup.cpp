// "Network setup" window. Nothing is applied until "Ok": closing the window
// any other way discards the edits. An entry that does not read as an
// address leaves its value as it was, without a message.
#include "apps/netsetup/netsetup.h"

#include <array>

#include "net/net.h"
#include "netsvc/addr.h"
#include "netsvc/dns.h"

namespace {

// Edits the machine's four network addresses in a small form. The start event builds the window
// and formats the current settings into netsetup_texts, the buffers that the entries edit in
// place. Activating the button parses those buffers and stores each address that reads correctly,
// then closes the window and ends the program. Row order ties it together: host, netmask, router
// and DNS server have the same index in building and applying.
constexpr u8 NETSETUP_ENTRY_LEN = 16;
constexpr u8 NETSETUP_LABEL_WIDTH = 10;
constexpr u8 NETSETUP_ENTRY_X = 11;
// addr_format is given no buffer size, so each row must hold at least ADDR_TEXT_SIZE bytes.
static_assert(NETSETUP_ENTRY_LEN + 1 >= ADDR_TEXT_SIZE);

// One row each, length + 1 bytes.
std::array<std::array<char, NETSETUP_ENTRY_LEN + 1>, 4> netsetup_texts;

vwt_label netsetup_host_label;
vwt_label netsetup_netmask_label;
vwt_label netsetup_router_label;
vwt_label netsetup_dns_label;

void netsetup_handler(u8 ev, ek_data data);

void netsetup_build() {
  vwt_window_new(&netsetup_window, 30, 10, "TCP/IP config");
  netsetup_host_label = vwt_label_record(0, 1, NETSETUP_LABEL_WIDTH, 1, "IP address");
  netsetup_netmask_label = vwt_label_record(0, 3, NETSETUP_LABEL_WIDTH, 1, "Netmask");
  netsetup_router_label = vwt_label_record(0, 5, NETSETUP_LABEL_WIDTH, 1, "Gateway");
  netsetup_dns_label = vwt_label_record(0, 7, NETSETUP_LABEL_WIDTH, 1, "DNS server");
  vwt_textentry* entries[4] = {&netsetup_host_entry, &netsetup_netmask_entry, &netsetup_router_entry,
                               &netsetup_dns_entry};
  for (u8 i = 0; i < 4; ++i) {
    // Wipes what an earlier run left, so discarded edits do not come back. The DNS row depends on
    // this when no server is set, as nothing is then formatted over it.
    netsetup_texts[i].fill('\0');
    *entries[i] = vwt_textentry_record(NETSETUP_ENTRY_X, static_cast<u8>(1 + 2 * i), NETSETUP_ENTRY_LEN, 1,
                                       netsetup_texts[i].data(), NETSETUP_ENTRY_LEN);
  }
  netsetup_ok_button = vwt_button_record(0, 9, "Ok");

  (void)addr_format(&host_addr, netsetup_texts[0].data());
  (void)addr_format(&netmask, netsetup_texts[1].data());
  (void)addr_format(&router_addr, netsetup_texts[2].data());
  if (const ip_addr* dns = dns_server(); dns != nullptr) (void)addr_format(dns, netsetup_texts[3].data());

  for (vwt_label* l : {&netsetup_host_label, &netsetup_netmask_label, &netsetup_router_label, &netsetup_dns_label}) {
    vwt_add_widget(&netsetup_window, l);
  }
  for (vwt_textentry* e : entries) vwt_add_widget(&netsetup_window, e);
  vwt_add_widget(&netsetup_window, &netsetup_ok_button);
  netsetup_window.focused = &netsetup_host_entry.head;
}

// The text up to its first space, read as an address.
bool netsetup_read(std::array<char, NETSETUP_ENTRY_LEN + 1>& text, ip_addr* out) {
  // Bounds the text for addr_parse even if all 16 characters are in use.
  text.back() = '\0';
  for (char& c : text) {
    if (c == ' ') {
      c = '\0';
      break;
    }
  }
  return addr_parse(text.data(), out);
}

void netsetup_apply() {
  // One scratch address serves all four reads and is used only after a successful one. The rows
  // are independent: a bad netmask does not keep the router from being stored.
  ip_addr a{};
  if (netsetup_read(netsetup_texts[0], &a)) host_addr = a;
  if (netsetup_read(netsetup_texts[1], &a)) netmask = a;
  if (netsetup_read(netsetup_texts[2], &a)) router_addr = a;
  if (netsetup_read(netsetup_texts[3], &a)) dns_set_server(&a);
}

void netsetup_handler(u8 ev, ek_data data) {
  if (ev == EK_EV_START) {
    netsetup_build();
    vwt_window_open(&netsetup_window);
  } else if (ev == VWT_EV_WIDGET_ACTIVATE && data == &netsetup_ok_button) {
    netsetup_apply();
    vwt_window_close(&netsetup_window);
    program_quit(netsetup_instance);
  } else if (ev == VWT_EV_WINDOW_CLOSE && data == &netsetup_window) {
    // The toolkit has already closed the window here, unlike in the other two ways out.
    program_quit(netsetup_instance);
  } else if (ev == EK_EV_EXIT) {
    vwt_window_close(&netsetup_window);
    program_quit(netsetup_instance);
  }
}

}  // namespace

program_instance netsetup_instance =
    program_instance_record(ek_process_record("Network configuration", netsetup_handler));
vwt_window netsetup_window;
vwt_textentry netsetup_host_entry;
vwt_textentry netsetup_netmask_entry;
vwt_textentry netsetup_router_entry;
vwt_textentry netsetup_dns_entry;
vwt_button netsetup_ok_button;

void netsetup_init(void* arg) { program_start_once(netsetup_instance, arg); }

namespace {
vwt_icon netsetup_icon = vwt_icon_record("Network setup", "TCP/IPCfg");
}  // namespace

// A const object at namespace scope is local to its file by default; the extern declaration in
// netsetup.h makes this one visible to others.
const program_descriptor netsetup_program = {"Network configuration", netsetup_init, &netsetup_icon, &netsetup_instance};
