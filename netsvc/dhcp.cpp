// DHCP client routine and messages. Resume points: waiting for a request,
// waiting for an offer (DISCOVER phase), waiting for the acknowledgement
// (REQUEST phase). A datagram moves the exchange on only when it is a reply
// to our transaction of the type the phase expects: an OFFER after a
// DISCOVER; after a REQUEST an ACK completes it and a NAK starts over with a
// new DISCOVER (RFC 2131 4.4.1: a NAK means the address may not be used).
// Anything else leaves the routine waiting where it was. Retries go on every
// DHCP_RETRY_MS without limit while the window stays open.
#include "netsvc/dhcp.h"

#include <algorithm>
#include <cstring>

#include "kernel/ek.h"
#include "net/tcpip.h"
#include "netsvc/dns.h"
#include "netsvc/rsock.h"
#include "platform/platform.h"

dhcp_client dhcp;

namespace {

enum : u16 {
  DHCP_STEP_IDLE = 1,
  DHCP_STEP_OFFER = 2,
  DHCP_STEP_ACK = 3,
};

enum : u8 {
  DHCP_OPT_PAD = 0,
  DHCP_OPT_NETMASK = 1,
  DHCP_OPT_ROUTER = 3,
  DHCP_OPT_DNS = 6,
  DHCP_OPT_REQUESTED_ADDR = 50,
  DHCP_OPT_MESSAGE_TYPE = 53,
  DHCP_OPT_SERVER_ID = 54,
  DHCP_OPT_PARAMS = 55,
  DHCP_OPT_END = 255,
};

constexpr u8 DHCP_COOKIE[4] = {0x63, 0x82, 0x53, 0x63};
constexpr u16 DHCP_COOKIE_AT = 236;

void dhcp_put_addr(u8* at, const ip_addr& a) { std::memcpy(at, &a, 4); }
ip_addr dhcp_get_addr(const u8* at) {
  ip_addr a{};
  std::memcpy(&a, at, 4);
  return a;
}

void dhcp_send(u8 type) {
  // Written over the received reply, past its end (the fuzz build's check).
  net_buf_claim(NET_UDP_DATA + DHCP_MESSAGE_LEN);
  app_send_len = dhcp_build(std::span<u8>(app_data, UDP_PAYLOAD_ROOM), type, dhcp.xid, dhcp);
}

// A new exchange: a new transaction id, so replies to an earlier one (or a
// guess at a fixed id) are not taken.
void dhcp_discover_begin() {
  dhcp.xid = plat_random_u32();
  dhcp_send(DHCP_DISCOVER);
}

// The message type of this call's datagram if it is a reply to our
// exchange, else 0.
u8 dhcp_received(dhcp_reply* r) {
  if ((app_flags & APPF_NEWDATA) == 0) return 0;
  return dhcp_parse_reply(std::span<const u8>(app_data, pkt_len), dhcp.xid, r);
}

void dhcp_take_offer(const dhcp_reply& r) {
  dhcp.offered = r.yiaddr;
  if ((r.found & DHCP_FOUND_NETMASK) != 0) dhcp.netmask = r.netmask;
  if ((r.found & DHCP_FOUND_ROUTER) != 0) dhcp.router = r.router;
  if ((r.found & DHCP_FOUND_DNS) != 0) dhcp.dns = r.dns;
  if ((r.found & DHCP_FOUND_SERVER_ID) != 0) dhcp.server_id = r.server_id;
}

void dhcp_apply() {
  host_addr = dhcp.offered;
  netmask = dhcp.netmask;
  router_addr = dhcp.router;
  dns_set_server(&dhcp.dns);
  if (dhcp.status != nullptr && dhcp.status_size > 0) {
    std::strncpy(dhcp.status, "Configured.", dhcp.status_size - 1);
    dhcp.status[dhcp.status_size - 1] = '\0';
  }
  if (ek_current != nullptr) ek_queue_event(ek_current->id, DHCP_EV_CONFIGURED, &dhcp);
}

}  // namespace

udp_conn* dhcp_init(std::span<char> status) {
  dhcp.state = DHCP_IDLE;
  dhcp.step = 0;
  dhcp.status = status.data();
  dhcp.status_size = static_cast<u16>(std::min<std::size_t>(status.size(), 0xFFFF));
  dhcp.conn = tcpip_udp_new(&NET_IP_BROADCAST, net_htons(DHCP_SERVER_PORT), nullptr);
  if (dhcp.conn != nullptr) dhcp.conn->local_port = net_htons(DHCP_CLIENT_PORT);
  return dhcp.conn;
}

void dhcp_request() {
  // A finished exchange may be followed by another (a new lease, another
  // server); one under way is left to run.
  if ((dhcp.state != DHCP_IDLE && dhcp.state != DHCP_ACKED) || dhcp.conn == nullptr) return;
  host_addr = NET_IP_ANY;
  dhcp.state = DHCP_REQUESTED;
  tcpip_poll_udp(dhcp.conn);
}

u8 dhcp_run() {
  if (dhcp.conn == nullptr || cur_conn != nullptr || cur_udp_conn != dhcp.conn) return RSOCK_WAITING;
  dhcp_reply r{};
  switch (dhcp.step) {
    case 0:
    case DHCP_STEP_IDLE:
      if (dhcp.state != DHCP_REQUESTED) return rsock_wait_at(&dhcp.step, DHCP_STEP_IDLE);
      timer_set(&dhcp.retry, DHCP_RETRY_MS);
      dhcp_discover_begin();
      return rsock_wait_at(&dhcp.step, DHCP_STEP_OFFER);

    case DHCP_STEP_OFFER:
      if (dhcp_received(&r) == DHCP_OFFER) {
        dhcp_take_offer(r);
        dhcp.state = DHCP_OFFERED;
        timer_restart(&dhcp.retry);
        dhcp_send(DHCP_REQUEST);
        return rsock_wait_at(&dhcp.step, DHCP_STEP_ACK);
      }
      if (timer_expired(&dhcp.retry)) {
        timer_advance(&dhcp.retry);
        dhcp_send(DHCP_DISCOVER);
      }
      return rsock_wait_at(&dhcp.step, DHCP_STEP_OFFER);

    case DHCP_STEP_ACK:
      switch (dhcp_received(&r)) {
        case DHCP_ACK:
          dhcp.state = DHCP_ACKED;
          dhcp_apply();
          return rsock_end(&dhcp.step);
        case DHCP_NAK:
          dhcp.state = DHCP_REQUESTED;
          timer_restart(&dhcp.retry);
          dhcp_discover_begin();
          return rsock_wait_at(&dhcp.step, DHCP_STEP_OFFER);
        default:
          break;
      }
      if (timer_expired(&dhcp.retry)) {
        timer_advance(&dhcp.retry);
        dhcp_send(DHCP_REQUEST);
      }
      return rsock_wait_at(&dhcp.step, DHCP_STEP_ACK);

    default:
      return rsock_end(&dhcp.step);
  }
}

u16 dhcp_build(std::span<u8> out, u8 type, u32 xid, const dhcp_client& c) {
  if (out.size() < DHCP_MESSAGE_LEN) return 0;
  u8* m = out.data();
  // The bytes after the end option are zero as well.
  std::memset(m, 0, DHCP_MESSAGE_LEN);
  m[0] = 1;  // request
  m[1] = 1;  // Ethernet
  m[2] = 6;
  for (int i = 0; i < 4; ++i) m[4 + i] = static_cast<u8>(xid >> (24 - 8 * i));
  dhcp_put_addr(&m[12], host_addr);
  std::memcpy(&m[28], eth_addr, sizeof eth_addr);
  std::memcpy(&m[DHCP_COOKIE_AT], DHCP_COOKIE, sizeof DHCP_COOKIE);
  u8* o = &m[DHCP_OPTIONS_AT];
  *o++ = DHCP_OPT_MESSAGE_TYPE;
  *o++ = 1;
  *o++ = type;
  if (type == DHCP_REQUEST) {
    *o++ = DHCP_OPT_SERVER_ID;
    *o++ = 4;
    dhcp_put_addr(o, c.server_id);
    o += 4;
    *o++ = DHCP_OPT_REQUESTED_ADDR;
    *o++ = 4;
    dhcp_put_addr(o, c.offered);
    o += 4;
  } else {
    *o++ = DHCP_OPT_PARAMS;
    *o++ = 3;
    *o++ = DHCP_OPT_NETMASK;
    *o++ = DHCP_OPT_ROUTER;
    *o++ = DHCP_OPT_DNS;
  }
  *o = DHCP_OPT_END;
  return DHCP_MESSAGE_LEN;
}

u8 dhcp_parse_reply(std::span<const u8> m, u32 xid, dhcp_reply* out) {
  *out = dhcp_reply{};
  if (m.size() < DHCP_OPTIONS_AT || m[0] != 2) return 0;
  for (int i = 0; i < 4; ++i) {
    if (m[4 + i] != static_cast<u8>(xid >> (24 - 8 * i))) return 0;
  }
  if (std::memcmp(&m[DHCP_COOKIE_AT], DHCP_COOKIE, sizeof DHCP_COOKIE) != 0) return 0;
  out->yiaddr = dhcp_get_addr(&m[16]);
  std::size_t pos = DHCP_OPTIONS_AT;
  while (pos < m.size()) {
    u8 code = m[pos];
    if (code == DHCP_OPT_END) break;
    // Pad is one byte without a length (RFC 2132 3.1).
    if (code == DHCP_OPT_PAD) {
      ++pos;
      continue;
    }
    // An option that runs past the datagram ends the parse.
    if (pos + 2 > m.size() || pos + 2 + m[pos + 1] > m.size()) break;
    u8 len = m[pos + 1];
    const u8* data = &m[pos + 2];
    switch (code) {
      case DHCP_OPT_MESSAGE_TYPE:
        if (len >= 1) out->type = data[0];
        break;
      case DHCP_OPT_NETMASK:
      case DHCP_OPT_ROUTER:
      case DHCP_OPT_DNS:
      case DHCP_OPT_SERVER_ID: {
        if (len < 4) break;
        ip_addr a = dhcp_get_addr(data);
        if (code == DHCP_OPT_NETMASK) {
          out->netmask = a;
          out->found |= DHCP_FOUND_NETMASK;
        } else if (code == DHCP_OPT_ROUTER) {
          out->router = a;
          out->found |= DHCP_FOUND_ROUTER;
        } else if (code == DHCP_OPT_DNS) {
          out->dns = a;
          out->found |= DHCP_FOUND_DNS;
        } else {
          out->server_id = a;
          out->found |= DHCP_FOUND_SERVER_ID;
        }
        break;
      }
      default:
        break;
    }
    pos += 2u + len;
  }
  return out->type;
}
