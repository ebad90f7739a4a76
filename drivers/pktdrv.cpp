// The portable packet driver, over one link back-end.
//
// Opening (pktdrv_init, on the start event): the command-line argument is
// checked and logged ("wpcap_init: cmdline address"), the link opened, and
// the hardware address it reports becomes the stack's eth_addr. The link's
// wait handle joins the main loop's wait, so a frame ends an idle wait at
// once.
//
// Receiving (the poll handler): at most one frame per kernel run step, so
// the main loop gets to the console between frames. Frames the link cut
// short, longer than pkt_buf, shorter than an Ethernet header or sent from
// our own hardware address are dropped: the host's own kernel sends with
// that address too, and those frames are not for us. IPv4 goes to
// tcpip_input, ARP to arp_input, whose reply is sent at once.
//
// Sending (pktdrv_output, the service's operation): the payload is gathered
// behind the headers, arp_output puts the Ethernet header in front, and the
// link sends pkt_buf.
#include "drivers/pktdrv.h"

#include <cstdio>
#include <cstring>

#include "kernel/check.h"
#include "kernel/log.h"
#include "net/tcpip.h"

namespace {

void pktdrv_handler(u8 ev, ek_data data);
void pktdrv_poll();

pktdrv_config pktdrv_cfg;
const pktdrv_link* pktdrv_link_open;  // the link that is open; null while none is
plat_wait_handle pktdrv_wait = PLAT_NO_WAIT;
bool pktdrv_took;

// The usage text carries the program's name; the output of a dying program
// needs no more than one line.
char pktdrv_msg[512];

// The kernel's exit hook gives the console back before the message.
[[noreturn]] void pktdrv_fatal(const char* text) { ek_stop(text, 1); }

const char* pktdrv_program() { return pktdrv_cfg.program != nullptr ? pktdrv_cfg.program : "velmora"; }

void pktdrv_close() {
  plat_wait_remove(pktdrv_wait);
  pktdrv_wait = PLAT_NO_WAIT;
  if (pktdrv_link_open != nullptr) pktdrv_link_open->close();
  pktdrv_link_open = nullptr;
  pktdrv_took = false;
}

void pktdrv_init() {
  pktdrv_close();
  const pktdrv_link* link = pktdrv_cfg.link;
  if (link == nullptr) return;
  pktdrv_open_arg arg{pktdrv_cfg.adapter, NET_IP_ANY, pktdrv_program()};
  if (link->by_address) {
    if (!pktdrv_parse_address(arg.text, &arg.addr)) {
      std::snprintf(pktdrv_msg, sizeof pktdrv_msg, PKTDRV_USAGE, pktdrv_program());
      pktdrv_fatal(pktdrv_msg);
    }
    log_format("wpcap_init: cmdline address: %u.%u.%u.%u\n", net_ip_byte(arg.addr, 0), net_ip_byte(arg.addr, 1),
               net_ip_byte(arg.addr, 2), net_ip_byte(arg.addr, 3));
  }
  u8 hw[6] = {};
  const char* failed = link->open(arg, hw);
  if (failed != nullptr) pktdrv_fatal(failed);
  pktdrv_link_open = link;
  std::memcpy(eth_addr, hw, sizeof eth_addr);
  pktdrv_wait = link->wait_handle();
  plat_wait_add(pktdrv_wait);
}

// The gathering step: copies the payload behind the headers. For packets
// built in place source and target are the same bytes. Returns false,
// copying nothing, when the result would not fit in pkt_buf.
bool pktdrv_gather(u8* header, u16 header_len, const u8* data, u16 data_len) {
  if (header < pkt_buf || header > pkt_buf + NET_BUF_SIZE) return false;
  const std::size_t room = static_cast<std::size_t>(pkt_buf + NET_BUF_SIZE - header);
  if (static_cast<std::size_t>(header_len) + data_len > room) return false;
  u8* to = header + header_len;
  if (data_len == 0 || data == to) return true;
  // Payload from an application's memory lands past the packet the stack
  // built, on bytes no builder has claimed yet.
  if (data < pkt_buf || data >= pkt_buf + NET_BUF_SIZE) net_buf_claim(static_cast<u16>(to - pkt_buf + data_len));
  std::memmove(to, data, data_len);
  return true;
}

void pktdrv_send() {
  if (pkt_len == 0 || pkt_len > NET_BUF_SIZE || pktdrv_link_open == nullptr) return;
  if (pktdrv_link_open->send(std::span<const u8>(pkt_buf, pkt_len)) == -1) pktdrv_fatal(PKTDRV_MSG_SEND);
}

void pktdrv_receive(std::span<const u8> frame, u32 wire_len) {
  // The length on the wire decides: a capture cuts long frames to pkt_buf's
  // size, and a cut frame is not the frame that was sent.
  if (wire_len > NET_BUF_SIZE || frame.size() != wire_len || frame.size() < NET_ETH_HLEN) return;
  if (std::memcmp(frame.data() + NET_ETH_SRC, eth_addr, sizeof eth_addr) == 0) return;
  std::memcpy(pkt_buf, frame.data(), frame.size());
  pkt_len = static_cast<u16>(frame.size());
  const u16 type = net_get16(NET_ETH_TYPE);
  if (type == NET_ETHTYPE_IP) {
    pkt_len = static_cast<u16>(pkt_len - NET_ETH_HLEN);
    if (pkt_len != 0) tcpip_input();
  } else if (type == NET_ETHTYPE_ARP) {
    arp_input();
    if (pkt_len != 0) pktdrv_send();
    // Packets that waited for the address just learned leave now.
    for (u8 i = 0; i < ARP_WAITING_SIZE && arp_take_waiting(); ++i) pktdrv_send();
  }
}

void pktdrv_poll() {
  pktdrv_took = false;
  if (pktdrv_link_open == nullptr) return;
  std::span<const u8> frame;
  u32 wire_len = 0;
  const int rc = pktdrv_link_open->read(&frame, &wire_len);
  if (rc == 0) return;
  if (rc < 0) pktdrv_fatal(PKTDRV_MSG_READ);
  pktdrv_took = true;
  pktdrv_receive(frame, wire_len);
}

void pktdrv_handler(u8 ev, ek_data data) {
  switch (ev) {
    case EK_EV_START:
    case EK_EV_REPLACE:
      pktdrv_init();
      break;
    case EK_EV_EXIT:
      pktdrv_close();
      ek_finish();
      break;
    case EK_EV_SERVICE_REPLACE:
      // The successor opens its own link. Ours would go unread, and its
      // handle would keep the main loop's wait from ever sleeping.
      pktdrv_close();
      ek_replace(static_cast<ek_process*>(data), nullptr);
      break;
    default:
      break;
  }
}

}  // namespace

const pktdrv_interface pktdrv_service = {PKTDRV_INTERFACE_VERSION, pktdrv_output};

ek_process pktdrv_process = ek_process_record(PKTDRV_SERVICE_NAME, pktdrv_handler, pktdrv_poll, &pktdrv_service);

void pktdrv_start(const pktdrv_config& config) {
  pktdrv_cfg = config;
  (void)ek_service_publish(PKTDRV_SERVICE_NAME, &pktdrv_process);
}


bool pktdrv_parse_address(const char* text, ip_addr* addr) {
  if (text == nullptr) return false;
  u8 bytes[4] = {};
  const char* p = text;
  for (u8& b : bytes) {
    if (&b != bytes && *p++ != '.') return false;
    if (*p < '0' || *p > '9') return false;
    // "0" is a part of its own; "08" or "010" is no decimal part at all.
    if (*p == '0' && p[1] >= '0' && p[1] <= '9') return false;
    unsigned value = 0;
    for (int digits = 0; *p >= '0' && *p <= '9'; ++p) {
      if (++digits > 3) return false;
      value = value * 10 + static_cast<unsigned>(*p - '0');
    }
    if (value > 255) return false;
    b = static_cast<u8>(value);
  }
  if (*p != '\0') return false;
  *addr = net_ip(bytes[0], bytes[1], bytes[2], bytes[3]);
  return true;
}

bool pktdrv_frame_waiting() { return pktdrv_took; }

void pktdrv_output(u8* header, u16 header_len, const u8* data, u16 data_len) {
  // A packet that would not fit the frame is a fault of its builder; it is
  // not sent rather than written past pkt_buf.
  if (!pktdrv_gather(header, header_len, data, data_len)) return;
  arp_output();
  pktdrv_send();
}
